/*
 * Answers the account calls of the cloud service: logins by password, SMS code or scanned code,
 * sessions, profiles and bound devices. AuthServiceMethods maps method names to functions that
 * read their arguments from a CallContext and return an answer text; the scan-login page and
 * AuthAdmin work on the same tables through the same helpers. Those tables are created by
 * EnsureAuthSchema, which has to run before anything else here. A password check takes a short
 * transaction, then hashes without the store lock, then takes another short transaction, so data
 * read in the first may have changed by the last.
 */
#include "AuthService.h"

#include "CloudUtil.h"
#include "MIMEExCoder.h"
#include "ZLibCoder.h"

#include <httplib.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>

namespace cloud {

namespace {

// Lifetime of a token from a login, and the bounds of a requested one.
constexpr int64_t LoginLifetime = 30LL * 24 * 3600;
// Bounds for the lifetime a caller of RefreshSession asks for; a request outside them is moved to
// the nearer bound, not refused.
constexpr int64_t MinLifetime = 60;
constexpr int64_t MaxLifetime = 365LL * 24 * 3600;
// A refreshed token stays valid this long, so calls already under way with it finish.
constexpr int64_t RefreshGrace = 60;
// Used for scan-login codes and access codes alike when the caller names no lifetime.
constexpr int64_t DefaultCodeLifetime = 900;
constexpr int64_t MaxCodeLifetime = 24 * 3600;
constexpr int64_t SmsLifetime = 300;
// Wrong guesses after which an SMS code is void.
constexpr int64_t SmsTries = 5;
// Wrong passwords or codes an account or number may have before each further
// try waits: 2 s, then twice as long after each further failure, up to MaxBackOff.
constexpr int64_t FreeFailures = 5;
constexpr int64_t MaxBackOff = 900;
// Failures older than this are forgotten.
constexpr int64_t FailureMemory = 3600;
// Back-off rows of names that are no account kept at most, looked over once
// every so many failures.
constexpr int64_t UnknownNamesKept = 20000;
// Must stay above zero, as noteFailure divides by it.
constexpr unsigned UnknownNamesCheckEvery = 1024;

// Run at every start, so each statement has IF NOT EXISTS; a column added here does not reach a
// table that already exists. In LoginCode a UserId of 0 means not yet confirmed. In Throttle,
// Until is the time the next try is allowed. The condition of ThrottleUnknownByLast repeats the
// one in noteFailure's clean-up, which lets SQLite use that small index; change both together.
const char* const AuthSchema = R"sql(
CREATE TABLE IF NOT EXISTS LoginCode(Hash TEXT PRIMARY KEY, Expires INTEGER NOT NULL,
  UserId INTEGER NOT NULL DEFAULT 0, Used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS AccessCode(Hash TEXT PRIMARY KEY, UserId INTEGER NOT NULL, Scope TEXT NOT NULL,
  Expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS SmsCode(Mob TEXT PRIMARY KEY, Code TEXT NOT NULL, Sent INTEGER NOT NULL,
  Expires INTEGER NOT NULL, Tries INTEGER NOT NULL DEFAULT 0, Used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS Throttle(Key TEXT PRIMARY KEY, Fails INTEGER NOT NULL, Last INTEGER NOT NULL,
  Until INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS ThrottleByLast ON Throttle(Last);
CREATE INDEX IF NOT EXISTS ThrottleUnknownByLast ON Throttle(Last) WHERE Key >= 'login:' AND Key < 'login;';
CREATE TABLE IF NOT EXISTS SmsQuota(Mob TEXT PRIMARY KEY, HourStart INTEGER NOT NULL, Count INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS PersonField(UserId INTEGER NOT NULL, Field TEXT NOT NULL, Value TEXT NOT NULL,
  PRIMARY KEY(UserId, Field));
CREATE INDEX IF NOT EXISTS PersonFieldValue ON PersonField(Field, Value);
CREATE TABLE IF NOT EXISTS Device(UserId INTEGER NOT NULL, DevType TEXT NOT NULL, DevId TEXT NOT NULL,
  RegTime INTEGER NOT NULL, PRIMARY KEY(UserId, DevType));
)sql";

// The profile fields in the order of the record.
const char* const PersonFields[] = {
    "UniqID", "IDCard",  "NickName", "Name",     "Detail",    "Sex",      "Birthday",     "Tel1",     "Tel2",
    "Mob1",   "Mob2",    "EMail",    "QQ",       "WeiChat",   "WeiBo",    "WebUrl",       "HeadUrl",  "Memo",
    "Organization", "Position", "Address", "Zip", "County",  "Province", "City",         "GroupIds", "Area",
    "TypeCode", "ClassCode", "Tags", "ExtParm",  "State",     "RegDate",  "CheckSign",    "LastModify",
    "LastModifyTime"};

// Kept by the service itself: the id, the login number (changed through Bind)
// and the registration date.
const std::set<std::string> ServiceFields = {"UniqID", "Mob1", "RegDate"};

// The prefix keeps the hash of a code apart from that of a token with the same text, since tokens
// are hashed without it.
std::string codeHash(const std::string& code) { return Sha256Hex("code:" + code); }

const char* const ThrottledMsg = "尝试次数过多, 请稍后再试";

// ---- failure counts with back-off, per account ("user:<id>", "login:<name>") and per number ("mob:<number>")

std::string accountKey(const std::optional<UserRow>& u, const std::string& loginId)
{
    // Counting by id makes the login name and the bound mobile number of one account share one
    // count, so switching between them gives no extra tries.
    return u ? "user:" + std::to_string(u->Id) : "login:" + loginId;
}

// True while the key has to wait before its next try.
bool throttled(CloudStore& st, const std::string& key)
{
    Stmt s = st.Query("SELECT Until FROM Throttle WHERE Key = ?", key);
    // A key without a row has no failures and need not wait.
    return s.Step() && s.Int(0) > NowSeconds();
}

// Counts one failure and sets the time of the next allowed try. The first four failures set no
// wait; the 5th gives 2 << 0 = 2 seconds, the 6th 4, the 13th 512, and the 14th would give 1024
// but is cut to 900. A count whose last failure is an hour old starts again at 1.
void noteFailure(CloudStore& st, const std::string& key)
{
    const int64_t now = NowSeconds();
    int64_t fails = 0;
    {
        Stmt s = st.Query("SELECT Fails, Last FROM Throttle WHERE Key = ?", key);
        if (s.Step() && now - s.Int(1) < FailureMemory)
            fails = s.Int(0);
    }
    ++fails;
    int64_t wait = 0;
    if (fails >= FreeFailures)
        wait = std::min<int64_t>(MaxBackOff, int64_t(2) << std::min<int64_t>(fails - FreeFailures, 10));
    st.Exec("INSERT OR REPLACE INTO Throttle(Key, Fails, Last, Until) VALUES(?, ?, ?, ?)", key, fails, now, now + wait);
    // The second condition keeps a row whose wait is still running, whatever the two time
    // constants are set to.
    st.Exec("DELETE FROM Throttle WHERE Last < ? AND Until < ?", now - FailureMemory, now);
    // Names that are no account are kept up to a bound, the oldest going
    // first: ever-new names cannot grow the table (accounts and numbers keep theirs).
    static std::atomic<unsigned> notes{0};
    // The character after ':' is ';', so the key range covers exactly the keys that start with
    // 'login:'. LIMIT -1 means no limit, and the offset skips the newest 20000 rows, leaving the
    // older ones to be deleted. The counter starts at 0, so the first failure after a start cleans
    // up too.
    if (notes++ % UnknownNamesCheckEvery == 0)
        st.Exec("DELETE FROM Throttle WHERE Key IN (SELECT Key FROM Throttle WHERE Key >= 'login:' AND "
                "Key < 'login;' ORDER BY Last DESC LIMIT -1 OFFSET ?)",
                UnknownNamesKept);
}

void clearFailures(CloudStore& st, const std::string& key) { st.Exec("DELETE FROM Throttle WHERE Key = ?", key); }

// Runs f under the store lock in one transaction.
template <class F>
auto inStore(CloudStore& st, F&& f)
{
    // The lock is declared first and so released last, after the transaction object is gone.
    // Whatever f returns is committed, a refusal included, which is how failure counts survive a
    // failed try; an exception skips the commit. The result is kept in a variable, so f has to
    // return a value, and callers with nothing to say return 0.
    std::lock_guard<StoreLock> g(st.Lock());
    WriteTransaction t(st);
    auto r = f();
    t.Commit();
    return r;
}

// A password check of a login that hashes outside the store lock. The try is
// counted as a failure before the hash, so however many arrive at once no
// more are checked than the back-off allows; a right password clears the count.
// Sets why (throttled or wrong) when it fails.
bool checkLoginPassword(CloudStore& st, const std::optional<UserRow>& u, const std::string& loginId,
                        const std::string& password, std::string& why)
{
    // The account is looked up by the caller beforehand; an empty u makes the check fail, but the
    // name is still counted under its own key.
    const std::string key = accountKey(u, loginId);
    std::string stored;
    const bool wait = inStore(st, [&] {
        // A try made during the wait is refused without being counted, so it does not lengthen the
        // wait.
        if (throttled(st, key))
            return true;
        noteFailure(st, key);
        if (u)
            stored = st.PasswordHash(u->Id);
        return false;
    });
    if (wait) {
        why = ThrottledMsg;
        return false;
    }
    // When this is true u holds a user, and callers dereference it on that ground.
    const bool ok = u && CloudStore::VerifyPassword(stored, password);
    if (ok)
        inStore(st, [&] {
            clearFailures(st, key);
            return 0;
        });
    else
        why = "用户名或密码错误";
    return ok;
}

std::string boolAnswer(bool v) { return v ? "<boolean>true</boolean>" : "<boolean>false</boolean>"; }

// Element and attribute text of an answer; empty values and zeros are left out.
struct XmlOut {
    // Collects the text in call order; names are written as they are, so callers pass fixed names,
    // and only values are escaped.
    std::string Text;
    void Elem(const std::string& name, const std::string& v)
    {
        if (!v.empty() && v != "0")
            Text += "<" + name + ">" + XmlEscape(v, false) + "</" + name + ">";
    }
    void Attr(const std::string& name, const std::string& v)
    {
        // Dropping "0" applies to result codes too: a successful LoginResult has no Code
        // attribute, and a reader has to take a missing one as 0.
        if (!v.empty() && v != "0")
            Text += " " + name + "=\"" + XmlEscape(v, true) + "\"";
    }
};

// Accepts eleven ASCII digits beginning with 1, without spaces or a country prefix. Callers rely
// on this before using the text as a key or an account name.
bool isMobile(const std::string& mob)
{
    if (mob.size() != 11 || mob[0] != '1')
        return false;
    for (char ch : mob)
        if (ch < '0' || ch > '9')
            return false;
    return true;
}

// With the RefreshSession values, a request of 0 gives the 30 day fallback, 30 seconds becomes 60,
// and two years become 365 days. Zero and negative requests never reach the bounds.
int64_t lifetimeOf(int64_t requested, int64_t fallback, int64_t lo, int64_t hi)
{
    if (requested <= 0)
        return fallback;
    return std::min(std::max(requested, lo), hi);
}

std::map<std::string, std::string> loadFields(CloudStore& st, int64_t userId)
{
    std::map<std::string, std::string> f;
    Stmt s = st.Query("SELECT Field, Value FROM PersonField WHERE UserId = ?", userId);
    while (s.Step())
        f[s.Text(0)] = s.Text(1);
    return f;
}

// An empty value removes the row, so a cleared field and one never set look the same to readers.
void setField(CloudStore& st, int64_t userId, const std::string& field, const std::string& value)
{
    if (value.empty())
        st.Exec("DELETE FROM PersonField WHERE UserId = ? AND Field = ?", userId, field);
    else
        st.Exec("INSERT OR REPLACE INTO PersonField(UserId, Field, Value) VALUES(?, ?, ?)", userId, field, value);
}

// The table does not force a number to be unique across users, and this takes whichever row comes
// first. Code that writes Mob1 therefore has to look for another owner beforehand, as bind,
// userOfMob and AuthAdmin do.
std::optional<UserRow> findUserByMob(CloudStore& st, const std::string& mob)
{
    Stmt s = st.Query("SELECT UserId FROM PersonField WHERE Field = 'Mob1' AND Value = ?", mob);
    if (!s.Step())
        return std::nullopt;
    return st.FindUserById(s.Int(0));
}

// A login name or a bound mobile number.
std::optional<UserRow> findLoginUser(CloudStore& st, const std::string& loginId)
{
    if (loginId.empty())
        return std::nullopt;
    // Names win over numbers: if one account is named like the number bound to another, the login
    // goes to the named one.
    if (auto u = st.FindUser(loginId))
        return u;
    return findUserByMob(st, loginId);
}

// The user of a mobile number; a number seen for the first time becomes a new
// account named after it.
UserRow userOfMob(CloudStore& st, const std::string& mob)
{
    if (auto u = findUserByMob(st, mob))
        return *u;
    std::string name = mob;
    // The number can already be taken as a name, for example by an account that was created from
    // it and later bound to a different number; a random ending is then tried until the name is
    // free.
    while (st.FindUser(name))
        name = mob + "-" + RandomHex(3);
    // The account starts without a password, and the number is bound at once so that the next
    // login finds it through findUserByMob.
    const int64_t id = st.AddUser(name, std::string());
    setField(st, id, "Mob1", mob);
    return *st.FindUserById(id);
}

std::string nickNameOf(const UserRow& u, const std::map<std::string, std::string>& f)
{
    auto it = f.find("NickName");
    // A missing or empty nickname falls back to the account name, so answers carry a name to show.
    return it != f.end() && !it->second.empty() ? it->second : u.Name;
}

std::string fieldOf(const std::map<std::string, std::string>& f, const char* name)
{
    auto it = f.find(name);
    return it == f.end() ? std::string() : it->second;
}

// A LoginResult answer; lifetime > 0 hands out a new token.
std::string loginResult(CloudStore& st, const UserRow* u, int64_t code, const std::string& msg, int64_t lifetime)
{
    // Without a user the answer holds just the code and message. A lifetime of 0 describes the
    // user without opening a session, as ValidUser and GetAccessUser need. Creating the token
    // writes to the store, so calling this twice opens two sessions.
    XmlOut x;
    if (u) {
        const auto f = loadFields(st, u->Id);
        if (lifetime > 0)
            x.Attr("Token", st.CreateToken(u->Id, lifetime));
        x.Attr("UserId", std::to_string(u->Id));
        x.Attr("NickName", nickNameOf(*u, f));
        x.Attr("Name", fieldOf(f, "Name"));
        if (lifetime > 0)
            x.Attr("Expire", std::to_string(lifetime));
    }
    x.Attr("Code", std::to_string(code));
    x.Attr("Msg", msg);
    return "<LoginResult" + x.Text + "/>";
}

std::string personXml(CloudStore& st, const UserRow& u)
{
    // Stored fields are loaded first and then overlaid with the values the service knows better,
    // so a stray row for the id or registration date cannot win. Walking PersonFields afterwards
    // fixes the order and leaves out stored names that are not in it.
    auto f = loadFields(st, u.Id);
    f["UniqID"] = std::to_string(u.Id);
    f["NickName"] = nickNameOf(u, f);
    Stmt s = st.Query("SELECT Created FROM User WHERE Id = ?", u.Id);
    if (s.Step() && s.Int(0) > 0)
        f["RegDate"] = DateTimeText(s.Int(0));
    XmlOut x;
    for (const char* name : PersonFields)
        x.Elem(name, fieldOf(f, name));
    return "<Person>" + x.Text + "</Person>";
}

// True when the code is the number's current, unused and unexpired SMS code;
// a wrong guess counts against the code and against the number, whose count
// outlives the code, so asking for new codes buys no further guesses.
bool takeSmsCode(CloudStore& st, const std::string& mob, const std::string& verify)
{
    // The count for the number is separate from the one for the account, so wrong SMS codes do not
    // delay password logins, nor the reverse.
    const std::string key = "mob:" + mob;
    if (throttled(st, key))
        return false;
    // A code that is used, expired or guessed wrong five times gives no row here. That returns
    // false without noting a failure, as there was nothing to guess.
    Stmt s = st.Query("SELECT Code FROM SmsCode WHERE Mob = ? AND Used = 0 AND Expires > ? AND Tries < ?", mob,
                      NowSeconds(), SmsTries);
    if (!s.Step())
        return false;
    if (verify.empty() || !SameSecret(s.Text(0), verify)) {
        // Two counts go up: Tries ends this code after five wrong guesses, while the throttle row
        // stays when a new code replaces this one.
        st.Exec("UPDATE SmsCode SET Tries = Tries + 1 WHERE Mob = ?", mob);
        noteFailure(st, key);
        return false;
    }
    // Marking it used rather than deleting it ends the code at the first success, and the row
    // stays until the next code for the number replaces it.
    st.Exec("UPDATE SmsCode SET Used = 1 WHERE Mob = ?", mob);
    clearFailures(st, key);
    return true;
}

// Confirms a pending scan-login code for a user.
bool confirmLoginCode(CloudStore& st, const std::string& code, int64_t userId)
{
    // All conditions sit in the UPDATE itself, so the test and the change are one step: the first
    // confirmation wins, and a second finds UserId no longer 0, changes no row and returns false.
    st.Exec("UPDATE LoginCode SET UserId = ? WHERE Hash = ? AND UserId = 0 AND Used = 0 AND Expires > ?", userId,
            codeHash(code), NowSeconds());
    return st.Changes() > 0;
}

// Tells whether a code could still be confirmed, without changing it. The answer can be outdated
// by the time it is used, so confirmLoginCode tests the same conditions again.
bool loginCodePending(CloudStore& st, const std::string& code)
{
    Stmt s = st.Query("SELECT 1 FROM LoginCode WHERE Hash = ? AND UserId = 0 AND Used = 0 AND Expires > ?",
                      codeHash(code), NowSeconds());
    return s.Step();
}

// ---- profile text sent by UpdateUser

bool readAnsiString(const std::string& bytes, std::string& out)
{
    if (bytes.size() < 2)
        return false;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    uint32_t n = p[0] | (p[1] << 8);
    size_t pos = 2;
    if (n == 0xFFFF) {
        if (bytes.size() < 6)
            return false;
        int32_t len = 0;
        std::memcpy(&len, p + 2, 4);
        // A negative length has to be refused before the cast, which would turn it into a huge
        // positive one.
        if (len < 0)
            return false;
        n = static_cast<uint32_t>(len);
        pos = 6;
    } else if (n > 65519) {
        return false;
    }
    // pos is at most the size here, as each branch checked its header, so the subtraction cannot
    // wrap; adding pos to n instead could overflow on a 32-bit size_t.
    if (bytes.size() - pos < n)
        return false;
    out = bytes.substr(pos, n);
    return true;
}

// The profile fields of the record's XML text (in the ANSI code page, GBK).
bool parsePersonXml(const std::string& ansi, std::map<std::string, std::string>& fields)
{
    // The encoding given here overrides what the text declares, and libxml2 hands out names and
    // content as UTF-8, so the field values are already converted. NONET keeps the parser from
    // fetching anything over the network.
    xmlDocPtr doc = xmlReadMemory(ansi.data(), static_cast<int>(ansi.size()), nullptr, "GBK",
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc)
        return false;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (!root) {
        xmlFreeDoc(doc);
        return false;
    }
    // Only the direct children count as fields. Their text includes that of nested elements, and a
    // repeated name keeps its last value. Names are not checked here; updateUser filters them.
    for (xmlNodePtr n = root->children; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE)
            continue;
        // The content is a copy owned by the caller, hence the xmlFree for each element besides
        // freeing the document.
        xmlChar* text = xmlNodeGetContent(n);
        fields[reinterpret_cast<const char*>(n->name)] = text ? reinterpret_cast<const char*>(text) : "";
        xmlFree(text);
    }
    xmlFreeDoc(doc);
    return true;
}

// ---- methods

std::string login(CallContext& c, bool withToken)
{
    const std::string loginId = c.Get("loginId");
    auto u = inStore(c.Store, [&] { return findLoginUser(c.Store, loginId); });
    std::string why;
    const bool ok = checkLoginPassword(c.Store, u, loginId, c.Get("password"), why);
    return inStore(c.Store, [&] {
        return ok ? loginResult(c.Store, &*u, 0, std::string(), withToken ? LoginLifetime : 0)
                  : loginResult(c.Store, nullptr, 1, why, 0);
    });
}

std::string getLoginCode(CallContext& c)
{
    // Requests are held between one second and one day.
    const int64_t life = lifetimeOf(c.Int("expire"), DefaultCodeLifetime, 1, MaxCodeLifetime);
    const std::string code = RandomHex(16);
    // Only the hash is stored; the caller gets the sole readable copy. The defaults of the table
    // make the new row unconfirmed and unused.
    c.Store.Exec("INSERT INTO LoginCode(Hash, Expires) VALUES(?, ?)", codeHash(code), NowSeconds() + life);
    // Codes stay for an hour after they expire before being removed; the queries test Expires
    // themselves and do not depend on this clean-up.
    c.Store.Exec("DELETE FROM LoginCode WHERE Expires < ?", NowSeconds() - 3600);
    return StringAnswer(code);
}

// Meant to be called repeatedly while the user confirms elsewhere: Code 1 means keep waiting, Code
// 2 means the code is finished, and a missing Code with a Token means success.
std::string codeLogin(CallContext& c)
{
    const std::string hash = codeHash(c.Get("code"));
    Stmt s = c.Store.Query("SELECT UserId FROM LoginCode WHERE Hash = ? AND Used = 0 AND Expires > ?", hash,
                           NowSeconds());
    if (!s.Step())
        return loginResult(c.Store, nullptr, 2, "登录码无效或已过期", 0);
    const int64_t userId = s.Int(0);
    if (userId == 0)
        return loginResult(c.Store, nullptr, 1, "等待扫码确认", 0);
    // One login per confirmed code.
    c.Store.Exec("UPDATE LoginCode SET Used = 1 WHERE Hash = ?", hash);
    auto u = c.Store.FindUserById(userId);
    if (!u)
        return loginResult(c.Store, nullptr, 2, "登录码无效或已过期", 0);
    return loginResult(c.Store, &*u, 0, std::string(), LoginLifetime);
}

// Unlike a scan-login code, this one belongs to the caller from the start and needs no
// confirmation; getAccessUser turns it back into that user.
std::string getAccessCode(CallContext& c)
{
    const int64_t life = lifetimeOf(c.Int("expire"), DefaultCodeLifetime, 1, MaxCodeLifetime);
    const std::string code = RandomHex(16);
    c.Store.Exec("INSERT INTO AccessCode(Hash, UserId, Scope, Expires) VALUES(?, ?, ?, ?)", codeHash(code),
                 c.Caller().Id, c.Get("scope"), NowSeconds() + life);
    return StringAnswer(code);
}

std::string getAccessUser(CallContext& c)
{
    const std::string hash = codeHash(c.Get("code"));
    Stmt s = c.Store.Query("SELECT UserId FROM AccessCode WHERE Hash = ? AND Expires > ?", hash, NowSeconds());
    std::optional<UserRow> u;
    if (s.Step())
        u = c.Store.FindUserById(s.Int(0));
    // The lookup comes first because this removes the code at its first use, along with every
    // expired one. A second call with the same code therefore answers Code 2.
    c.Store.Exec("DELETE FROM AccessCode WHERE Hash = ? OR Expires < ?", hash, NowSeconds());
    if (!u)
        return loginResult(c.Store, nullptr, 2, "授权码无效或已过期", 0);
    // Lifetime 0: whoever redeems the code learns who the user is but receives no token.
    return loginResult(c.Store, &*u, 0, std::string(), 0);
}

std::string refreshSession(CallContext& c)
{
    const int64_t life = lifetimeOf(c.Int("expire"), LoginLifetime, MinLifetime, MaxLifetime);
    // MIN can shorten the old token but not extend it: one with 10 seconds left keeps 10, one with
    // days left drops to 60. The token is found by its hash, as the store keeps no readable one.
    c.Store.Exec("UPDATE Token SET Expires = MIN(Expires, ?) WHERE Hash = ?", NowSeconds() + RefreshGrace,
                 Sha256Hex(c.Get("token")));
    return loginResult(c.Store, &c.Caller(), 0, std::string(), life);
}

// Answers 0 when a code was made, 1 for a malformed number and 2 when the hour's quota is used up.
// The code is only written to the store here; the sms command of AuthAdmin reads it from there.
std::string sendCodeToMob(CallContext& c)
{
    const std::string mob = c.Get("mob");
    if (!isMobile(mob))
        return IntAnswer(1);
    const int64_t now = NowSeconds();
    {
        Stmt q = c.Store.Query("SELECT HourStart, Count FROM SmsQuota WHERE Mob = ?", mob);
        // The hour runs from the first request counted, not from the clock hour. With a quota of
        // 5, the sixth request within 3600 seconds answers 2, and the first one after that starts
        // a new hour with Count 1.
        const bool sameHour = q.Step() && now - q.Int(0) < 3600;
        if (sameHour && q.Int(1) >= c.Settings.SmsPerHour)
            return IntAnswer(2);
        if (sameHour)
            c.Store.Exec("UPDATE SmsQuota SET Count = Count + 1 WHERE Mob = ?", mob);
        else
            c.Store.Exec("INSERT OR REPLACE INTO SmsQuota(Mob, HourStart, Count) VALUES(?, ?, 1)", mob, now);
    }
    const std::string digits = RandomHex(4);
    // The remainder lies between 0 and 899999, so the code is between 100000 and 999999 and has
    // six digits without a leading zero. A random value of 900000 gives remainder 0 and the code
    // 100000.
    const std::string code = std::to_string(100000 + std::stoul(digits, nullptr, 16) % 900000);
    // The number is the primary key, so a new code replaces the previous one, which stops working
    // at once, and its Tries start again at 0.
    c.Store.Exec("INSERT OR REPLACE INTO SmsCode(Mob, Code, Sent, Expires, Tries, Used) VALUES(?, ?, ?, ?, 0, 0)", mob,
                 code, now, now + SmsLifetime);
    return IntAnswer(0);
}

std::string codeLoginMob(CallContext& c)
{
    const std::string mob = c.Get("mob");
    // The format test comes first, so malformed text never creates a throttle row. The various
    // causes, a running wait included, share one message.
    if (!isMobile(mob) || !takeSmsCode(c.Store, mob, c.Get("verify")))
        return loginResult(c.Store, nullptr, 1, "验证码错误", 0);
    const UserRow u = userOfMob(c.Store, mob);
    return loginResult(c.Store, &u, 0, std::string(), LoginLifetime);
}

// Sets up or resets an account by SMS code. Checking the code and writing the profile share one
// transaction; the password follows in a second one, because hashing is kept out of the lock.
std::string updateUserMob(CallContext& c)
{
    const std::string mob = c.Get("mob");
    auto u = inStore(c.Store, [&]() -> std::optional<UserRow> {
        if (!isMobile(mob) || !takeSmsCode(c.Store, mob, c.Get("verify")))
            return std::nullopt;
        const UserRow user = userOfMob(c.Store, mob);
        for (const auto& [form, field] : {std::pair{"nickname", "NickName"}, {"name", "Name"}, {"wx", "WeiChat"},
                                          {"headurl", "HeadUrl"}})
            if (!c.Get(form).empty())
                setField(c.Store, user.Id, field, c.Get(form));
        return user;
    });
    if (!u)
        return IntAnswer(1);
    if (!c.Get("password").empty()) {
        // A reset password ends every session of the account.
        const std::string hash = CloudStore::HashPassword(c.Get("password"));
        inStore(c.Store, [&] {
            // The empty last argument names no token to spare, where changePassword passes the
            // caller's own.
            c.Store.SetPasswordHash(u->Id, hash, std::string());
            return 0;
        });
    }
    return IntAnswer(0);
}

// Changes what is sent and leaves the rest: an empty argument means no change, so a binding cannot
// be removed here. Answers 1 for a malformed number and 2 for one that belongs to another account;
// both return before anything is written.
std::string bind(CallContext& c)
{
    const std::string mob = c.Get("mob");
    if (!mob.empty()) {
        if (!isMobile(mob))
            return IntAnswer(1);
        auto other = findUserByMob(c.Store, mob);
        // Finding the caller as the owner is fine, so sending the same number again succeeds.
        if (other && other->Id != c.Caller().Id)
            return IntAnswer(2);
        setField(c.Store, c.Caller().Id, "Mob1", mob);
    }
    for (const auto& [form, field] :
         {std::pair{"wx", "WeiChat"}, {"qq", "QQ"}, {"wb", "WeiBo"}, {"email", "EMail"}})
        if (!c.Get(form).empty())
            setField(c.Store, c.Caller().Id, field, c.Get(form));
    return IntAnswer(0);
}

// Answers 2 for an empty new password and 1 when the old one is refused, whether it is wrong or
// the account has to wait after earlier failures.
std::string changePassword(CallContext& c)
{
    const std::string oldPwd = c.Get("oldPwd"), newPwd = c.Get("newPwd");
    if (newPwd.empty())
        return IntAnswer(2);
    const std::string stored = inStore(c.Store, [&] { return c.Store.PasswordHash(c.Caller().Id); });
    // An account without a stored password, such as one made from a mobile number, has nothing to
    // check; it may set its first password, provided that oldPwd is empty too.
    if (!stored.empty()) {
        std::string why;
        if (!checkLoginPassword(c.Store, c.User, c.Caller().Name, oldPwd, why))
            return IntAnswer(1);
    } else if (!oldPwd.empty()) {
        return IntAnswer(1);
    }
    // Every other session of the account ends with the old password.
    const std::string hash = CloudStore::HashPassword(newPwd);
    inStore(c.Store, [&] {
        // Passing the caller's token spares the session that made the change.
        c.Store.SetPasswordHash(c.Caller().Id, hash, c.Get("token"));
        return 0;
    });
    return IntAnswer(0);
}

// Unpacks the container, parses the XML inside and stores the fields it names. A field left out of
// the text keeps its value, while one sent empty is deleted by setField.
std::string updateUser(CallContext& c)
{
    std::string ansi;
    std::map<std::string, std::string> fields;
    if (!DecodeContainerText(c.Get("user"), ansi) || !parsePersonXml(ansi, fields))
        throw ServiceError{"-3", "用户资料无法解读"};
    std::set<std::string> known(std::begin(PersonFields), std::end(PersonFields));
    // Names outside PersonFields are skipped without an error, and so are those the service keeps;
    // LastModifyTime is skipped because the server's own time is written below.
    for (const auto& [name, value] : fields)
        if (known.count(name) && !ServiceFields.count(name) && name != "LastModifyTime")
            setField(c.Store, c.Caller().Id, name, value);
    setField(c.Store, c.Caller().Id, "LastModifyTime", DateTimeText(NowSeconds()));
    return IntAnswer(0);
}

std::string bindDevice(CallContext& c)
{
    if (c.Get("devId").empty())
        return IntAnswer(1);
    // The key is user and device type, so binding a second device of the same type replaces the
    // first.
    c.Store.Exec("INSERT OR REPLACE INTO Device(UserId, DevType, DevId, RegTime) VALUES(?, ?, ?, ?)", c.Caller().Id,
                 c.Get("devType"), c.Get("devId"), NowSeconds());
    return IntAnswer(0);
}

std::string getBindDevice(CallContext& c)
{
    Stmt s = c.Store.Query("SELECT DevId, RegTime FROM Device WHERE UserId = ? AND DevType = ?", c.Caller().Id,
                           c.Get("devType"));
    // No bound device gives an empty answer, not an empty element.
    if (!s.Step())
        return std::string();
    XmlOut x;
    x.Attr("DevId", s.Text(0));
    x.Attr("devType", c.Get("devType"));
    x.Attr("RegTime", DateTimeText(s.Int(1)));
    return "<DeviceInfo" + x.Text + "/>";
}

// ---- the scan-login page

std::string htmlEscape(const std::string& s) { return XmlEscape(s, true); }

// Builds the page for each stage of the scan login. Code, appid and note go through htmlEscape
// because the first two come straight from the request. The hidden inputs carry code and appid on
// to the POST, which has no other way to know them.
std::string scanPage(const std::string& code, const std::string& appid, const std::string& note, bool form)
{
    std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>扫码登录</title></head><body>"
                       "<h1>扫码登录</h1><p>登录码: <code>" +
                       htmlEscape(code) + "</code></p><p>应用: <code>" + htmlEscape(appid) + "</code></p>";
    if (!note.empty())
        html += "<p><b>" + htmlEscape(note) + "</b></p>";
    if (form)
        html += std::string("<form method=\"post\" action=\"") + ScanLoginPagePath +
                "\"><input type=\"hidden\" name=\"code\" value=\"" + htmlEscape(code) +
                "\"><input type=\"hidden\" name=\"appid\" value=\"" + htmlEscape(appid) +
                "\"><p>用户名 <input name=\"user\"></p><p>密码 <input name=\"password\" type=\"password\"></p>"
                "<p><button type=\"submit\">确认登录</button></p></form>";
    return html + "</body></html>";
}

std::string codeNote(bool pending) { return pending ? std::string() : "登录码无效或已过期"; }

} // namespace

// Text for the auth commands; keep it in step with the branches of AuthAdmin.
const char* const AuthAdminHelp = R"(
Authorization service (http://127.0.0.1:PORT/Service/Authorize.assx/<Method>; the scan-login
page is /wx/ScanLogin.aspx?code=CODE&appid=APPID):
  korvane-cloud [--data DIR] auth confirm CODE NAME   confirm a scan-login code for a user
  korvane-cloud [--data DIR] auth confirm-newest NAME confirm the newest pending scan-login code
                                                      (the one in the login window's QR code) for a user
  korvane-cloud [--data DIR] auth sms MOB             the last SMS code sent to a number
  korvane-cloud [--data DIR] auth mob NAME MOB        bind a mobile number to a user
)";

void EnsureAuthSchema(CloudStore& store)
{
    std::lock_guard<StoreLock> g(store.Lock());
    store.ExecScript(AuthSchema);
}

// Unpacks a MIMEEx-encoded container: two bytes encode type, two bytes compress type, both low
// byte first, four bytes not looked at, then the payload from offset 8. Compress type 0 means
// plain and 1 means ZLib; the payload is a string for readAnsiString. Returns false on any
// mismatch and then leaves data unchanged.
bool DecodeContainerText(const std::string& text, std::string& data)
{
    std::string bytes;
    if (!MIMEExDecode(text, bytes) || bytes.size() < 8)
        return false;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const unsigned encodeType = p[0] | (p[1] << 8);
    const unsigned compressType = p[2] | (p[3] << 8);
    // Only a container without a key can be read here.
    if (encodeType != 0 || compressType > 1)
        return false;
    std::string payload = bytes.substr(8);
    if (compressType == 1) {
        std::string plain;
        size_t consumed = 0;
        if (ZDecompress(payload.data(), payload.size(), plain, consumed) != TZInflateResult::Ok)
            return false;
        payload.swap(plain);
    }
    return readAnsiString(payload, data);
}

std::map<std::string, MethodDef> AuthServiceMethods()
{
    // In each entry the first flag is true for all methods that use Caller(), which need a
    // signed-in user. The second is true for those that take the store lock themselves through
    // inStore because they hash passwords; a new method of that kind needs it too.
    std::map<std::string, MethodDef> m;
    m["GetVersion"] = {[](CallContext&) { return StringAnswer("1.0.0"); }, false};
    m["Login"] = {[](CallContext& c) { return login(c, true); }, false, true};
    m["Logout"] = {[](CallContext& c) { return boolAnswer(c.Store.RevokeToken(c.Get("token"))); }, true};
    m["CheckUser"] = {[](CallContext& c) { return boolAnswer(findLoginUser(c.Store, c.Get("loginId")).has_value()); },
                      false};
    m["ValidUser"] = {[](CallContext& c) { return login(c, false); }, false, true};
    m["GetLoginCode"] = {getLoginCode, false};
    m["CodeLogin"] = {codeLogin, false};
    m["CodeAuthorize"] = {[](CallContext& c) { return boolAnswer(confirmLoginCode(c.Store, c.Get("code"), c.Caller().Id)); },
                          true};
    m["GetAccessCode"] = {getAccessCode, true};
    m["GetAccessUser"] = {getAccessUser, false};
    m["RefreshSession"] = {refreshSession, true};
    m["SendCodeToMob"] = {sendCodeToMob, false};
    m["CodeLoginMob"] = {codeLoginMob, false};
    m["UpdateUserMob"] = {updateUserMob, false, true};
    m["Bind"] = {bind, true};
    m["ChangePassword"] = {changePassword, true, true};
    m["GetUser"] = {[](CallContext& c) { return personXml(c.Store, c.Caller()); }, true};
    m["UpdateUser"] = {updateUser, true};
    m["BindDevice"] = {bindDevice, true};
    m["GetBindDevice"] = {getBindDevice, true};
    return m;
}

// The handlers keep a reference to store, so it has to outlive the server. They run outside the
// method table and therefore take the lock themselves.
void InstallScanLoginPage(CloudServer& server, CloudStore& store)
{
    const char* const htmlType = "text/html; charset=utf-8";
    server.Http().Get(ScanLoginPagePath, [&store, htmlType](const httplib::Request& req, httplib::Response& res) {
        const std::string code = req.get_param_value("code"), appid = req.get_param_value("appid");
        bool pending;
        {
            std::lock_guard<StoreLock> g(store.Lock());
            // The form is offered for a pending code only; otherwise the page shows just the note.
            pending = loginCodePending(store, code);
        }
        res.set_content(scanPage(code, appid, codeNote(pending), pending), htmlType);
    });
    server.Http().Post(ScanLoginPagePath, [&store, htmlType](const httplib::Request& req, httplib::Response& res) {
        auto form = DecodeForm(req.body);
        const std::string code = form["code"], appid = form["appid"];
        std::optional<UserRow> u;
        const bool pending = inStore(store, [&] {
            // Only login names are looked up here, not bound mobile numbers as in Login.
            u = store.FindUser(form["user"]);
            return loginCodePending(store, code);
        });
        // Stopping before the password check means that a dead code costs the account no failure.
        if (!pending) {
            res.set_content(scanPage(code, appid, codeNote(false), false), htmlType);
            return;
        }
        std::string why;
        if (!checkLoginPassword(store, u, form["user"], form["password"], why)) {
            res.status = 403;
            res.set_content(scanPage(code, appid, why, true), htmlType);
            return;
        }
        // The code is tested again because it may have expired or been confirmed by someone else
        // while the password was hashed; the page then shows the note instead of success.
        const bool ok = inStore(store, [&] { return confirmLoginCode(store, code, u->Id); });
        res.set_content(scanPage(code, appid, ok ? "已确认登录，请回到客户端" : codeNote(false), false), htmlType);
    });
}

// Runs one auth command, with words[0] the command group and words[1] the command. Returns 0 on
// success, 1 when the command could not be carried out and 2 when it is unknown or has the wrong
// number of words.
int AuthAdmin(CloudStore& store, const std::vector<std::string>& words)
{
    // The command may be the first thing to touch this data folder, so the tables are created if
    // they are missing.
    EnsureAuthSchema(store);
    const std::string sub = words.size() > 1 ? words[1] : std::string();
    auto arg = [&](size_t i) { return i < words.size() ? words[i] : std::string(); };
    if (sub == "confirm" && words.size() == 4) {
        auto u = store.FindUser(arg(3));
        if (!u) {
            std::fprintf(stderr, "korvane-cloud: no user %s\n", arg(3).c_str());
            return 1;
        }
        if (!confirmLoginCode(store, arg(2), u->Id)) {
            std::fprintf(stderr, "korvane-cloud: no pending login code %s\n", arg(2).c_str());
            return 1;
        }
        return 0;
    }
    if (sub == "confirm-newest" && words.size() == 3) {
        // Codes are kept as hashes only, so the newest pending one is found by
        // its row, not shown: the login window asks for a new code each time it opens.
        auto u = store.FindUser(arg(2));
        if (!u) {
            std::fprintf(stderr, "korvane-cloud: no user %s\n", arg(2).c_str());
            return 1;
        }
        int64_t row = 0, expires = 0;
        {
            // SQLite gives a new row a number above the highest present, so the highest rowid
            // among the pending codes is the newest. The block ends the query before the update
            // starts.
            Stmt s = store.Query("SELECT rowid, Expires FROM LoginCode WHERE UserId = 0 AND Used = 0 AND Expires > ? "
                                 "ORDER BY rowid DESC LIMIT 1",
                                 NowSeconds());
            if (s.Step()) {
                row = s.Int(0);
                expires = s.Int(1);
            }
        }
        if (row != 0)
            store.Exec("UPDATE LoginCode SET UserId = ? WHERE rowid = ? AND UserId = 0 AND Used = 0", u->Id, row);
        // row is tested first: with no update run, Changes() would speak of some earlier
        // statement.
        if (row == 0 || store.Changes() == 0) {
            std::fprintf(stderr, "korvane-cloud: no pending scan-login code\n");
            return 1;
        }
        // The code itself is not known here (only its hash is kept): say which one by when it ends.
        const time_t until = static_cast<time_t>(expires);
        char when[32] = "";
        struct tm local {};
        if (localtime_r(&until, &local))
            std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
        std::printf("confirmed for %s (user %lld) the newest scan-login code, valid until %s; the login window "
                    "signs in at its next check\n",
                    u->Name.c_str(), static_cast<long long>(u->Id), when);
        return 0;
    }
    if (sub == "sms" && words.size() == 3) {
        // Neither Used nor Expires is tested, so the code printed may no longer work.
        Stmt s = store.Query("SELECT Code FROM SmsCode WHERE Mob = ?", arg(2));
        if (!s.Step()) {
            std::fprintf(stderr, "korvane-cloud: no SMS code was sent to %s\n", arg(2).c_str());
            return 1;
        }
        std::printf("%s\n", s.Text(0).c_str());
        return 0;
    }
    if (sub == "mob" && words.size() == 4) {
        auto u = store.FindUser(arg(2));
        if (!u || !isMobile(arg(3))) {
            std::fprintf(stderr, "korvane-cloud: %s\n", u ? "not a mobile number" : "no such user");
            return 1;
        }
        auto other = findUserByMob(store, arg(3));
        // A number already bound to this same user passes and is simply written again.
        if (other && other->Id != u->Id) {
            std::fprintf(stderr, "korvane-cloud: the number belongs to %s\n", other->Name.c_str());
            return 1;
        }
        setField(store, u->Id, "Mob1", arg(3));
        return 0;
    }
    std::fprintf(stderr, "korvane-cloud: unknown auth command\nSee korvane-cloud --help.\n");
    return 2;
}

} // namespace cloud
