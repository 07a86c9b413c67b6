/*
 * Lets handlers and the router run entirely in memory. A test builds a Request with makeRequest,
 * passes it with a FakeWriter to the code under test, drives the resulting coroutine with runTask
 * and then inspects the writer's status, headers, body and counters. PiecesBody plays the part of
 * an incoming body. The writer insists on the order header, body, finish; a breach throws inside
 * the coroutine, and runTask carries the exception to the test.
 */
#pragma once
#include "base/prelude.hpp"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "net/http.hpp"
#include "net/task.hpp"

// In-memory stand-ins for the engine, so handlers run without a socket.
namespace nimb::net::test {

// Records what a handler sends and throws on misuse: body before the header, anything
// after finish, or a body whose length differs from the Content-Length header.
class FakeWriter final : public ResponseWriter {
  public:
    // For HEAD the body calls still go through their checks, but the bytes are dropped.
    explicit FakeWriter(bool head = false) { suppressBody_ = head; }

    void writeHeader(unsigned status) override {
        if (headerWritten_) throw std::logic_error("header written twice");
        status_ = status;
        headerWritten_ = true;
    }
    Task<void> write(std::span<const char> data) override {
        requireBody();
        append(data.data(), data.size());
        co_return;
    }
    Task<void> flush() override { co_return; }
    // pread leaves the descriptor's own position alone. If the file ends early, say 5 bytes where
    // 10 were asked for, this throws, so zero padding never passes for content.
    Task<void> sendFile(int fd, std::uint64_t offset, std::uint64_t length) override {
        requireBody();
        ++sendFileCalls;
        std::string bytes(length, '\0');
        ssize_t n = ::pread(fd, bytes.data(), length, static_cast<off_t>(offset));
        if (n < 0 || static_cast<std::uint64_t>(n) != length)
            throw std::runtime_error("short sendFile");
        append(bytes.data(), bytes.size());
        co_return;
    }
    // The span points into pending_ and holds until the next prepare or commit. A second prepare
    // discards bytes that were not committed.
    std::span<char> prepare(std::size_t size) override {
        requireBody();
        pending_.assign(size, '\0');
        return pending_;
    }
    void commit(std::size_t size) override {
        // Committing less than was prepared is allowed: after prepare(100), commit(40) sends the
        // first 40 bytes and drops the rest.
        if (size > pending_.size()) throw std::logic_error("commit beyond prepare");
        append(pending_.data(), size);
        // Emptied after the copy, so that a second commit of even one byte without a new prepare
        // throws.
        pending_.clear();
        ++commits;
    }
    Task<void> finish() override {
        if (!headerWritten_) throw std::logic_error("finish before header");
        if (finished) throw std::logic_error("finished twice");
        std::string_view length = header("Content-Length");
        // Compared as text, and only if the header was set. HEAD is exempt, since its
        // Content-Length describes a body that is not sent.
        if (!suppressBody_ && !length.empty() && std::to_string(body.size()) != length)
            throw std::logic_error("body of " + std::to_string(body.size()) +
                                   " bytes, Content-Length " + std::string(length));
        finished = true;
        co_return;
    }

    std::string body;  // as it would reach the client (nothing for HEAD)
    bool finished = false;
    int sendFileCalls = 0;
    int commits = 0;

  private:
    // Called first by each way of sending body bytes except commit, which relies on the prepare
    // before it.
    void requireBody() const {
        if (!headerWritten_) throw std::logic_error("body before header");
        if (finished) throw std::logic_error("body after finish");
    }
    void append(const char* data, std::size_t size) {
        if (!suppressBody_) body.append(data, size);
    }
    std::vector<char> pending_;
};

// Runs a coroutine to completion on its own io_context; rethrows what escaped it.
inline void runTask(Task<void> task) {
    boost::asio::io_context io;
    // Declared outside the handler, because it is read after run() has returned.
    std::exception_ptr failure;
    auto done = [&failure](std::exception_ptr error) { failure = error; };
    boost::asio::co_spawn(io, std::move(task), done);
    io.run();
    // Rethrown here, so the exception leaves through the caller's frame and not through the event
    // loop.
    if (failure) std::rethrow_exception(failure);
}

// A body handed out in fixed pieces, as the engine would from the socket.
class PiecesBody final : public BodySource {
  public:
    explicit PiecesBody(std::string body, std::size_t piece = 64 * 1024)
        : body_(std::move(body)), piece_(piece) {}
    // Ten bytes in pieces of 4 come out as 4, 4, 2 and then empty spans. The spans point into
    // body_, so they hold as long as this object does.
    Task<std::span<const char>> readBody() override {
        std::size_t n = std::min(piece_, body_.size() - offset_);
        std::span<const char> out(body_.data() + offset_, n);
        offset_ += n;
        co_return out;
    }
    std::size_t size() const { return body_.size(); }

  private:
    std::string body_;
    std::size_t piece_;
    std::size_t offset_ = 0;
};

// A target the Request refuses makes this throw, which the tests of bad targets rely on.
inline Request makeRequest(std::string method, std::string target, std::vector<Field> fields = {}) {
    Request::Init init;
    init.method = std::move(method);
    init.target = std::move(target);
    init.fields = std::move(fields);
    // Carries a port, so that remoteIP() has something to strip.
    init.remoteAddress = "127.0.0.1:40000";
    return Request(std::move(init));
}

}  // namespace nimb::net::test
