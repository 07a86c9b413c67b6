#pragma once
// Included first by every file: Boost 1.74's Asio coroutine headers use std::exchange
// without including <utility> themselves, which GCC 12 refuses.
#include <utility>
