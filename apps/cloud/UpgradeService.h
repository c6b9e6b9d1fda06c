// The upgrade service of korvane-cloud: a folder of published packages (files
// for a module class, module name and version), the two list operations the
// client calls, and the files themselves for download (GET with Range, as the
// object store serves them).
//
// Every answer list is signed with the service's Ed25519 key (made at first use
// in the data folder, "upgrade-signing.key"): the child element "Signature" of
// "UpgradeFileList" holds the Base64 signature of the list's signed text (the
// header line, the line "Expires" TAB <Unix time> (also the child "Expires"),
// then per file its name, version, size, MD5, relative path, module class and
// the installed version the request named (child "SoftVersion") joined by
// tabs, each line ending with LF).
#pragma once

#include "CloudServer.h"

#include <map>
#include <string>
#include <vector>

namespace cloud {

constexpr const char* UpgradeServicePath = "/OnLineUpgradeUTF8/Service/UpgradeManageSvr.assx";
// Files are served below here; a file's relative path is "Files/<id>/<name>".
constexpr const char* UpgradeFilesPath = "/OnLineUpgradeUTF8/Service/";

void EnsureUpgradeSchema(CloudStore& store);
std::map<std::string, MethodDef> UpgradeServiceMethods();
// GET of the published files.
void InstallUpgradeFiles(CloudServer& server, CloudStore& store);
// "upgrade ..." admin commands; words[0] is "upgrade". Returns the exit code.
int UpgradeAdmin(CloudStore& store, const std::vector<std::string>& words);
extern const char* const UpgradeAdminHelp;

// -1, 0 or 1 as version text a is older than, equal to or newer than b
// (dot-separated decimal parts, missing parts 0).
int CompareVersions(const std::string& a, const std::string& b);

} // namespace cloud
