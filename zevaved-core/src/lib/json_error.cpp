#include "zevaved_core/json_error.h"

namespace zevaved_core {

Error json_error(const zevaved_contracts::json::Error& error) {
  std::string message = error.message;
  if (error.position && error.position->line > 0) {
    message += " at line " + std::to_string(error.position->line) + " column " +
               std::to_string(error.position->column);
  }
  return Error::internal(std::move(message));
}

}  // namespace zevaved_core
