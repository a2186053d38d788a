#pragma once

#include <exception>
#include <string>

// The one exception class of the service.  Errors inside the core are thrown
// as Exception with a message text and caught at the top of every thread loop
// and background step.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }

  std::string Message;
};
