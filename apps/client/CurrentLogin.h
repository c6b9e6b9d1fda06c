// The program-wide login result of the signed-in user. The sign-in sets it,
// the token refresh replaces the token, and the worker threads read the token
// afresh for every service call; each access holds the lock for one operation.
#pragma once

#include "UnitLoginResult.h"

#include <QString>

#include <memory>

// Takes a copy of the login; nil signs out.
void SetCurrentLogin(const TLoginResult* login);
// Whether somebody is signed in.
bool HasCurrentLogin();
// The token and user id of the signed-in user; empty when nobody is.
QString CurrentLoginToken();
QString CurrentLoginUserId();
// Replaces the token of the signed-in user (the token refresh).
void SetCurrentLoginToken(const QString& token);
