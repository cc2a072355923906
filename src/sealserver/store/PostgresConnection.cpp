/*
 * Wraps libpq so that failed statements surface as PostgresError and results are freed by the
 * object that owns them. Parameters gathered in PostgresParams go into query(), which prepares the
 * SQL on first use and runs it. take() then turns the raw result into PostgresRows or hands it to
 * fail(), which throws. Rows are requested in binary, and the readers of PostgresRows depend on
 * that. PostgresTransaction only borrows its connection, which must outlive it.
 */
#include "sealserver/store/PostgresConnection.h"

#include <endian.h>
#include <libpq-fe.h>
#include <poll.h>

#include <cstring>

#include "sealserver/ServerConfig.h"

namespace sealserver {
namespace {

// Connection classes that mean the session is gone: 08 (connection
// exception), 57P01-57P03 (the server shutting down or starting), 57P05 and
// 25P03 (the server ended an idle session).
bool endsSession(const std::string& state) {
    // rfind with position 0 is a prefix test: "08006" matches, a code with 08 further on does not.
    return state.rfind("08", 0) == 0 || state == "57P01" || state == "57P02" || state == "57P03" ||
           state == "57P05" || state == "25P03";
}

// Cuts a libpq message down to one line for an exception text. Trailing newlines go first, so two
// lines yield the first one, and null yields an empty string.
std::string firstLine(const char* message) {
    std::string text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    const size_t newline = text.find('\n');
    return newline == std::string::npos ? text : text.substr(0, newline);
}

}  // namespace

void checkConninfo(const std::string& conninfo) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    if (options == nullptr) {
        // The text is libpq's allocation, so it is copied before PQfreemem releases it.
        const std::string reason = firstLine(error);
        PQfreemem(error);
        throw ConfigError("The store's conninfo cannot be read: " + reason);
    }
    // PQconninfoParse leaves val null for options the conninfo does not name, so only a non-empty
    // password written there counts. The flag lets the options be freed before the throw.
    bool carriesPassword = false;
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option)
        if (std::strcmp(option->keyword, "password") == 0 && option->val != nullptr && *option->val != '\0')
            carriesPassword = true;
    PQconninfoFree(options);
    if (carriesPassword)
        throw ConfigError(
            "The store's conninfo carries a password; put it in the password file (PGPASSFILE) or a "
            "service file (PGSERVICEFILE) instead.");
}

PostgresParams& PostgresParams::add(int64_t value) {
    values_.push_back(std::to_string(value));
    isNull_.push_back(false);
    formats_.push_back(0);
    return *this;
}

PostgresParams& PostgresParams::add(std::string_view text) {
    values_.emplace_back(text);
    isNull_.push_back(false);
    formats_.push_back(0);
    return *this;
}

// Format 1 sends the bytes raw with their length, so zero bytes inside the data survive.
PostgresParams& PostgresParams::addBytes(const void* data, size_t size) {
    values_.emplace_back(static_cast<const char*>(data), size);
    isNull_.push_back(false);
    formats_.push_back(1);
    return *this;
}

PostgresParams& PostgresParams::addNull() {
    // The empty entry keeps the three vectors equally long, as query() indexes them together;
    // isNull_ makes it send a null pointer, which libpq takes as SQL NULL.
    values_.emplace_back();
    isNull_.push_back(true);
    formats_.push_back(0);
    return *this;
}

PostgresRows::PostgresRows(pg_result* result) : result_(result) {}
PostgresRows::~PostgresRows() {
    if (result_ != nullptr) PQclear(result_);
}
// The source is left with null, so the result is cleared once.
PostgresRows::PostgresRows(PostgresRows&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}

size_t PostgresRows::size() const { return result_ == nullptr ? 0 : static_cast<size_t>(PQntuples(result_)); }

bool PostgresRows::isNull(size_t row, int column) const {
    return PQgetisnull(result_, static_cast<int>(row), column) != 0;
}

// Binary integers arrive in network byte order. Four-byte values pass through int32_t to keep
// their sign: ff ff ff ff gives -1, not 4294967295. Other sizes throw, among them a smallint (2
// bytes) and NULL (0 bytes).
int64_t PostgresRows::int64(size_t row, int column) const {
    const auto value = bytes(row, column);
    if (value.size() == 8) {
        uint64_t big = 0;
        std::memcpy(&big, value.data(), 8);
        return static_cast<int64_t>(be64toh(big));
    }
    if (value.size() == 4) {
        uint32_t big = 0;
        std::memcpy(&big, value.data(), 4);
        return static_cast<int32_t>(be32toh(big));
    }
    throw PostgresError("A stored number has an unexpected size.", "", false);
}

// NULL has no bytes and so reads as false; isNull() tells the two apart.
bool PostgresRows::flag(size_t row, int column) const {
    const auto value = bytes(row, column);
    return value.size() == 1 && value[0] != 0;
}

// The view points into the result and is valid only while this PostgresRows lives; text() makes a
// copy.
std::string_view PostgresRows::bytes(size_t row, int column) const {
    const int r = static_cast<int>(row);
    return {PQgetvalue(result_, r, column), static_cast<size_t>(PQgetlength(result_, r, column))};
}

PostgresConnection::PostgresConnection(const std::string& conninfo) {
    // Defaults first: the conninfo, expanded in place of dbname, may override them.
    const char* keywords[] = {"connect_timeout",  "keepalives",
                              "keepalives_idle",  "keepalives_interval",
                              "keepalives_count", "tcp_user_timeout",
                              "application_name", "client_encoding",
                              "dbname",           nullptr};
    // Seconds, except tcp_user_timeout in milliseconds. A silent idle peer is given up after about
    // 5 + 3 * 2 = 11 seconds.
    const char* values[] = {
        "5", "1", "5", "2", "3", "10000", "quorvantis-sealserver", "UTF8", conninfo.c_str(), nullptr};
    conn_ = PQconnectdbParams(keywords, values, 1);
    if (conn_ == nullptr) throw PostgresError("Cannot connect to PostgreSQL: out of memory.", "", true);
    if (PQstatus(conn_) != CONNECTION_OK) {
        // A constructor that throws gets no destructor call, so the connection is closed here,
        // after its message has been copied.
        const std::string reason = firstLine(PQerrorMessage(conn_));
        PQfinish(conn_);
        conn_ = nullptr;
        throw PostgresError("Cannot connect to PostgreSQL: " + reason, "08001", true);
    }
    // The server's side of the keepalives: it notices a vanished client the same way.
    exec("SET tcp_keepalives_idle = 5; SET tcp_keepalives_interval = 2; SET tcp_keepalives_count = 3");
}

void PostgresConnection::limitIdleTime(int ms) {
    // SET takes no bound parameters, hence set_config; its last argument, false, makes the value
    // last for the session rather than the transaction. A number without a unit counts as
    // milliseconds for these settings.
    query(
        "SELECT set_config('idle_session_timeout', $1, false), "
        "set_config('idle_in_transaction_session_timeout', $1, false), "
        "set_config('tcp_user_timeout', $1, false)",
        PostgresParams().add(std::to_string(ms)));
}

PostgresConnection::~PostgresConnection() {
    if (conn_ != nullptr) PQfinish(conn_);
}

bool PostgresConnection::broken() const { return conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK; }

bool PostgresConnection::stillOpen() {
    if (broken()) return false;
    // A timeout of 0 makes poll return at once, so a quiet socket costs no wait.
    pollfd socket{PQsocket(conn_), POLLIN, 0};
    if (::poll(&socket, 1, 0) > 0) {
        // Readable while idle: a notice, or the server's goodbye.
        if (PQconsumeInput(conn_) == 0) return false;
        while (PGnotify* notice = PQnotifies(conn_)) PQfreemem(notice);
    }
    return !broken();
}

// Takes over `result` and clears it, after copying the code and message that point into it.
// Without a result the text comes from the connection. The session counts as lost if libpq says so
// or the code is one of endsSession().
void PostgresConnection::fail(pg_result* result, const std::string& what) {
    std::string state;
    std::string message;
    if (result != nullptr) {
        if (const char* code = PQresultErrorField(result, PG_DIAG_SQLSTATE)) state = code;
        message = firstLine(PQresultErrorMessage(result));
        PQclear(result);
    }
    if (message.empty()) message = firstLine(PQerrorMessage(conn_));
    const bool lost = broken() || endsSession(state);
    throw PostgresError(what + ": " + (message.empty() ? "no answer from the server" : message), state, lost);
}

PostgresRows PostgresConnection::take(pg_result* result, const std::string& what) {
    // libpq returns null when it could not even build a result, for instance when out of memory;
    // that is treated as a failure.
    const auto status = result == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(result, what);
    return PostgresRows(result);
}

void PostgresConnection::exec(const char* sql) { take(PQexec(conn_, sql), "PostgreSQL statement failed"); }

PostgresRows PostgresConnection::query(const std::string& sql, const PostgresParams& params) {
    auto found = prepared_.find(sql);
    if (found == prepared_.end()) {
        // The map only grows, so names run s1, s2, ... without repeats. An entry is added only
        // after PQprepare succeeded, so a failed statement is prepared afresh next time.
        const std::string name = "s" + std::to_string(prepared_.size() + 1);
        // No parameter types are given; the server infers them, which is why the SQL casts, as in
        // $1::bigint.
        take(PQprepare(conn_, name.c_str(), sql.c_str(), 0, nullptr),
             "Cannot prepare a PostgreSQL statement");
        found = prepared_.emplace(sql, name).first;
    }
    const size_t count = params.values_.size();
    std::vector<const char*> values(count);
    std::vector<int> lengths(count);
    for (size_t i = 0; i < count; ++i) {
        values[i] = params.isNull_[i] ? nullptr : params.values_[i].data();
        lengths[i] = static_cast<int>(params.values_[i].size());
    }
    // The final 1 asks for all columns in binary, as int64() and flag() expect.
    return take(PQexecPrepared(conn_, found->second.c_str(), static_cast<int>(count), values.data(),
                               lengths.data(), params.formats_.data(), 1),
                "PostgreSQL statement failed");
}

void PostgresConnection::copyIn(const std::string& sql, const std::function<bool(std::string&)>& fill) {
    pg_result* start = PQexec(conn_, sql.c_str());
    if (start == nullptr || PQresultStatus(start) != PGRES_COPY_IN) fail(start, "Cannot start a copy");
    PQclear(start);
    std::string rows;
    try {
        for (bool more = true; more;) {
            rows.clear();
            more = fill(rows);
            // Rows are sent even when `fill` returned false, so its last call may still deliver
            // some.
            if (!rows.empty() && PQputCopyData(conn_, rows.data(), static_cast<int>(rows.size())) != 1)
                fail(nullptr, "Copy failed");
        }
    } catch (...) {
        // The server drops what came so far; the session is usable again.
        PQputCopyEnd(conn_, "abandoned by the client");
        while (pg_result* rest = PQgetResult(conn_)) PQclear(rest);
        throw;
    }
    if (PQputCopyEnd(conn_, nullptr) != 1) fail(nullptr, "Copy failed");
    // The first result says whether the server accepted the rows. Reading on until null ends the
    // command; libpq accepts no new one before that.
    take(PQgetResult(conn_), "Copy failed");
    while (pg_result* rest = PQgetResult(conn_)) PQclear(rest);
}

PostgresTransaction::PostgresTransaction(PostgresConnection& connection) : connection_(connection) {
    connection_.exec("BEGIN");
}

// Reached without commit() or rollback() when an exception unwinds. Errors are swallowed because
// one leaving a destructor would end the process.
PostgresTransaction::~PostgresTransaction() {
    if (done_ || connection_.broken()) return;
    try {
        connection_.exec("ROLLBACK");
    } catch (const PostgresError&) {
        // The session is gone; the server has rolled back for us.
    }
}

void PostgresTransaction::commit() {
    // Set before the statement, so that a COMMIT that fails is not followed by a ROLLBACK from the
    // destructor.
    done_ = true;
    connection_.exec("COMMIT");
}

void PostgresTransaction::rollback() {
    done_ = true;
    connection_.exec("ROLLBACK");
}

// Quotes and backslashes are escaped: the items a"b and c give {"a\"b","c"}. Quoting also keeps
// empty strings and the word NULL as plain text. No items give {}.
std::string textArrayLiteral(const std::vector<std::string>& items) {
    std::string literal = "{";
    for (const auto& item : items) {
        if (literal.size() > 1) literal += ',';
        literal += '"';
        for (char c : item) {
            if (c == '"' || c == '\\') literal += '\\';
            literal += c;
        }
        literal += '"';
    }
    literal += '}';
    return literal;
}

}  // namespace sealserver
