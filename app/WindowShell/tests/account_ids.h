#pragma once
// The signed-in account and this device, as the account tests name them.
#include <string>

namespace account_ids {

inline const std::string kAccount = "0b6f8e52-3c1d-4e2a-9f10-1a2b3c4d5e6f";
inline const std::string kDevice = "6c1f2e3d-4b5a-4978-8695-a4b3c2d1e0f9";

}  // namespace account_ids
