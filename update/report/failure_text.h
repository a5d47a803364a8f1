#pragma once
#include <exception>
#include <string>

// Why a request, a check or a write failed, in one line of English for the run's lines: the answer's status,
// the check that failed, or the system's error code, with the failure's own text. Never throws.
std::string DescribeFailure(const std::exception_ptr& failure);
