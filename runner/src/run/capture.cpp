#include "run/capture.hpp"

#include <iostream>
#include <mutex>
#include <streambuf>

#include "platform/console.hpp"

namespace runner::capture {
namespace {

thread_local std::string* current_sink = nullptr;

// Unbuffered, so that every write is routed by the thread that makes it.
class DispatchBuffer final : public std::streambuf {
 public:
  explicit DispatchBuffer(platform::console::Stream stream) : stream_(stream) {}

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    put(std::string_view(&c, 1));
    return ch;
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    put(std::string_view(s, static_cast<std::size_t>(n)));
    return n;
  }

 private:
  void put(std::string_view bytes) {
    if (current_sink != nullptr) {
      current_sink->append(bytes);
      return;
    }
    // The stream object is shared by every thread: a failed console write must not set its
    // error state, or the output of checks that are being captured would be dropped too.
    (void)platform::console::write(stream_, bytes);
  }

  platform::console::Stream stream_;
};

}  // namespace

void install() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Never destroyed: threads abandoned at the end of a run may still be printing.
    auto* out = new DispatchBuffer(platform::console::Stream::out);
    auto* err = new DispatchBuffer(platform::console::Stream::err);
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    std::clog.rdbuf(err);
  });
}

Scope::Scope(std::string& sink) noexcept : previous_(current_sink) {
  current_sink = &sink;
}

Scope::~Scope() {
  current_sink = previous_;
}

}  // namespace runner::capture
