/*
 * Tells an alert record from other records by its first byte, the content type.
 */
#include "update/net/tls_record.h"

namespace {

constexpr unsigned char kAlertRecord = 21;

} // namespace

bool EmptyRecordEndsStream(std::string_view record) {
    return !record.empty() && static_cast<unsigned char>(record.front()) == kAlertRecord;
}
