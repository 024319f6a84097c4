// Linked into logging_tests_crashing_logger alone: the real program over the stand-in logger,
// which crashes in one scenario from the start.
#include "faulty_logger.hpp"

namespace {

const bool crashing = [] {
  faulty_logger::set(faulty_logger::Fault::crash);
  return true;
}();

}  // namespace
