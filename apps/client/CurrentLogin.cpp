/*
 * Keeps one program-wide copy of the login result behind a mutex. Readers get their own QString,
 * so no reference to the slot leaves this code.
 */
#include "CurrentLogin.h"

#include <mutex>

namespace {

std::recursive_mutex& loginLock()
{
    // Created on first use, so calls during static initialisation work too.
    static std::recursive_mutex lock;
    return lock;
}

std::unique_ptr<TLoginResult>& loginSlot()
{
    static std::unique_ptr<TLoginResult> login;
    return login;
}

} // namespace

void SetCurrentLogin(const TLoginResult* login)
{
    std::lock_guard<std::recursive_mutex> g(loginLock());
    if (!login) {
        loginSlot().reset();
        return;
    }
    auto copy = std::make_unique<TLoginResult>();
    // The copy is complete before it replaces the slot, so an exception here leaves the old login
    // in place.
    copy->AssignFrom(const_cast<TLoginResult*>(login));
    loginSlot() = std::move(copy);
}

bool HasCurrentLogin()
{
    std::lock_guard<std::recursive_mutex> g(loginLock());
    return loginSlot() != nullptr;
}

QString CurrentLoginToken()
{
    std::lock_guard<std::recursive_mutex> g(loginLock());
    return loginSlot() ? loginSlot()->Token : QString();
}

QString CurrentLoginUserId()
{
    std::lock_guard<std::recursive_mutex> g(loginLock());
    return loginSlot() ? loginSlot()->UserId : QString();
}

void SetCurrentLoginToken(const QString& token)
{
    std::lock_guard<std::recursive_mutex> g(loginLock());
    // A token that arrives after sign-out is dropped and does not create a login.
    if (loginSlot())
        loginSlot()->Token = token;
}
