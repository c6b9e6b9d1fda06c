// The login saved at the last interactive sign-in, tried silently at the next
// start. Registry section "User" of the client's settings holds "id" (the
// installation id) and "QRToken" (the token as enciphered container text).
//
// The container's key is never stored beside them: it is made of a random
// per-installation secret kept in a file only the user can read (outside the
// registry), the setting "LoginKeyText" of ini section "System" and the
// installation id. The token is padded so that the cipher, which leaves a
// final part shorter than a block in clear, covers every byte of it.
#pragma once

#include "AuthorizeClient.h"

#include <QString>

#include <memory>

// Default of the "LoginKeyText" setting.
inline constexpr const char* DefaultLoginKeyText = "QzL";

// The file of the per-installation secret.
QString LoginSecretFileName();

// True with a login result when the saved token is still accepted by the
// authorization service (the registered one when auth is null); otherwise
// false and LoginInfo empty. Never raises.
bool CheckSavedLogin(std::unique_ptr<TLoginResult>& LoginInfo, IAuthorize* auth = nullptr);
// The saved token; empty when none is saved or it cannot be read back.
QString ReadSavedToken();
// Saves the token, creating the installation id and the secret when missing.
void SaveToken(const QString& Token);
