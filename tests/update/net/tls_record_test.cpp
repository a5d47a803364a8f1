#include "update/net/tls_record.h"

#include <gtest/gtest.h>

#include <string>

TEST(EmptyRecordEndsStream, TellsCloseNotifyFromAnEmptyRecord) {
    // Record heads as they arrive: content type, version 3.3, length; the encrypted rest does not matter here.
    const std::string alert("\x15\x03\x03\x00\x1A", 5);
    const std::string applicationData("\x17\x03\x03\x00\x18", 5);
    struct {
        const char* name;
        std::string record;
        bool ends;
    } cases[] = {
        {"close_notify as Wine reports it", alert, true},
        {"empty application data mid-body", applicationData, false},
        {"empty application data followed by more", applicationData + applicationData, false},
        {"empty application data followed by close_notify", applicationData + alert, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EmptyRecordEndsStream(c.record), c.ends) << c.name;
}
