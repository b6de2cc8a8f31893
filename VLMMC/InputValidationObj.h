// Form and cookie validation, their clean-up ages and the special-character
// filters: the root's form-validation, form-cleanup, cookie-validation,
// cookie-cleanup and special-character-filters elements (ensured at init).
// The clean-up ages' months are the engine's alone and are not touched.
#pragma once
#include <cstdint>
#include <string>

#include "SettingFields.h"

struct InputValidationObj : SettingsSection<InputValidationObj> {
    bool EnableFormValidate = false;
    bool ReleaseOnSubmit = false;
    bool ActionRequired = false;
    bool EnableFormCleanup = false;
    int32_t FormCleanupDays = 0;  // the ages write 0 as the empty text
    int32_t FormCleanupHours = 0;
    int32_t FormCleanupMinutes = 0;
    int32_t FormCleanupSeconds = 0;
    bool EnableCookieValidate = false;
    bool StrictValue = false;
    bool EnableCookieCleanup = false;
    int32_t CookieCleanupDays = 0;
    int32_t CookieCleanupHours = 0;
    int32_t CookieCleanupMinutes = 0;
    int32_t CookieCleanupSeconds = 0;
    std::string FilterText;
    std::string FilterTextArea;
    std::string FilterPassword;

    // init takes the root element.
    static const SettingFields<InputValidationObj>& settings();

private:
    friend class SettingsSection<InputValidationObj>;
    static void prepare(const XMLNode& r);
    void readOwn(const XMLNode& r);
    void writeOwn();
    std::string* filterFor(const std::string& fieldType);

    XMLNode filters_;
};
