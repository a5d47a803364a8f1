#pragma once
#include <functional>
#include <string_view>

// Receives an answer body piece by piece, in order.
using BodyConsumer = std::function<void(std::string_view piece)>;
