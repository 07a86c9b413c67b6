#pragma once
#include "base/prelude.hpp"

#include <cstddef>
#include <span>
#include <string>

#include "base/named_values.hpp"
#include "forms/multipart.hpp"
#include "net/http.hpp"

namespace nimb::forms {

// What reading a multipart body does with its parts. Each step answers whether to read on;
// a visitor that answers false has dealt with the request itself.
class PartVisitor {
  public:
    virtual net::Task<bool> partBegin(const PartHeader& part) = 0;
    // A piece of the current part's data, valid until the step returns.
    virtual net::Task<bool> partData(std::span<const char> data) = 0;
    virtual net::Task<bool> partEnd(const PartHeader& part) = 0;

  protected:
    ~PartVisitor() = default;
};

enum class MultipartEnd {
    complete,   // the closing boundary was read
    stopped,    // a step of the visitor answered false
    malformed,  // the body is not a multipart body with this boundary, or ended early
};

// Reads the request's multipart body to its end, handing each part to `visitor` as the
// parser finds it, so a part of any size passes with bounded memory.
net::Task<MultipartEnd> readMultipart(net::Request& request, std::string boundary,
                                      PartVisitor& visitor);

// Keeps the value parts of a body in memory, at most `cap` bytes of them in all; one
// value is taken at a time, between begin() and end().
class ValuePartReader {
  public:
    ValuePartReader(NamedValues& into, std::size_t cap) : into_(into), cap_(cap) {}
    void begin() { value_.clear(); }
    // HttpError 413 once the values outgrow the cap.
    void append(std::span<const char> data);
    void end(const std::string& name);

  private:
    NamedValues& into_;
    std::size_t cap_;
    std::size_t held_ = 0;
    std::string value_;
};

}  // namespace nimb::forms
