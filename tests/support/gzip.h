#pragma once
#include <string>

// `data` as one gzip member (RFC 1952), for answers that tests serve gzip-coded.
std::string Gzip(const std::string& data);
