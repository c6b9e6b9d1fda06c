// The authorization service of korvane-cloud: password and SMS logins, the
// scan-login code a user confirms on the scan-login page (or with the admin
// command line), token refresh and log-out, user profiles and device bindings.
#pragma once

#include "CloudServer.h"

#include <map>
#include <string>
#include <vector>

namespace cloud {

constexpr const char* AuthServicePath = "/Service/Authorize.assx";
constexpr const char* ScanLoginPagePath = "/wx/ScanLogin.aspx";

// Creates the service's tables when missing.
void EnsureAuthSchema(CloudStore& store);
std::map<std::string, MethodDef> AuthServiceMethods();
// The scan-login page: GET shows the code and a sign-in form, POST confirms.
void InstallScanLoginPage(CloudServer& server, CloudStore& store);
// "auth ..." admin commands; words[0] is "auth". Returns the exit code.
int AuthAdmin(CloudStore& store, const std::vector<std::string>& words);
extern const char* const AuthAdminHelp;

// The text of an unkeyed enciphered container (as the client packs profiles):
// its ANSI bytes, or false when the text is not such a container.
bool DecodeContainerText(const std::string& text, std::string& data);

} // namespace cloud
