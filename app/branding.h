#pragma once

// Who makes the programs, as the window's footer names them: given by the build, which names
// the packages' vendor from the same source.
inline constexpr const char *COMPANY_NAME = VENDOR_NAME;
inline constexpr const char *CONTACT_PHONE = VENDOR_PHONE;
inline constexpr const char *CONTACT_EMAIL = VENDOR_EMAIL;
inline constexpr const char *CONTACT_SITE = VENDOR_SITE;
