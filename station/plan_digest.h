// The digest that names a plan file in results and records.
#pragma once

#include <cstdint>
#include <string>

// SHA-256 of the bytes, in lower-case hexadecimal (64 digits).
std::string plan_sha256(const std::string &data);
