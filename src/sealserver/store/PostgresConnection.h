#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct pg_conn;
struct pg_result;

namespace sealserver {

/// A statement or connection that failed. `sqlState` is PostgreSQL's
/// five-character code ("" when the server gave none); `connectionLost`
/// tells that the session has ended, so that nothing more can run on it.
class PostgresError : public std::runtime_error {
public:
    PostgresError(const std::string& message, std::string sqlState, bool connectionLost)
        : runtime_error(message), sqlState_(std::move(sqlState)), connectionLost_(connectionLost) {}
    const std::string& sqlState() const { return sqlState_; }
    bool connectionLost() const { return connectionLost_; }

private:
    std::string sqlState_;
    bool connectionLost_;
};

/// Throws ConfigError when `conninfo` (key=value words or a postgresql://
/// URI) cannot be read or carries a password: passwords belong in the
/// password file or a service file, never in a configuration or a command
/// line that others may read.
void checkConninfo(const std::string& conninfo);

/// Parameters of one statement, bound by position ($1, $2, ...). Numbers and
/// text go as text, byte strings in binary; nothing is ever spliced into SQL.
class PostgresParams {
public:
    PostgresParams& add(int64_t value);
    PostgresParams& add(std::string_view text);
    PostgresParams& add(const char* text) { return add(std::string_view(text)); }
    PostgresParams& addBytes(const void* data, size_t size);
    PostgresParams& addNull();

private:
    friend class PostgresConnection;
    std::vector<std::string> values_;
    std::vector<bool> isNull_;
    std::vector<int> formats_;
};

/// The rows of one statement, read in binary: bigint and integer columns
/// with int64(), text and bytea with bytes() or text(), boolean with flag().
/// Row and column numbers start at 0.
class PostgresRows {
public:
    explicit PostgresRows(pg_result* result);
    ~PostgresRows();
    PostgresRows(PostgresRows&& other) noexcept;
    PostgresRows(const PostgresRows&) = delete;
    PostgresRows& operator=(const PostgresRows&) = delete;
    PostgresRows& operator=(PostgresRows&&) = delete;

    size_t size() const;
    bool isNull(size_t row, int column) const;
    int64_t int64(size_t row, int column) const;
    bool flag(size_t row, int column) const;
    std::string_view bytes(size_t row, int column) const;
    std::string text(size_t row, int column) const { return std::string(bytes(row, column)); }

private:
    pg_result* result_;
};

/// One session with the server. Statements are prepared on their first use
/// and kept for the session's life, one name per SQL text; values are always
/// bound. Not safe for use by several threads at once.
///
/// The connection is made with client and server keepalives (a peer that
/// vanished is noticed within seconds) and a connect timeout; the conninfo
/// may override the client-side ones. It never reconnects by itself: a
/// session that ended stays ended (broken()), because a new session is a new
/// identity on the server (session locks are gone).
class PostgresConnection {
public:
    /// Throws PostgresError when the server cannot be reached or refuses.
    explicit PostgresConnection(const std::string& conninfo);
    ~PostgresConnection();
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    /// Has the server end this session once it stays idle (or idle in a
    /// transaction) for `ms`, or an answer to us stays unacknowledged that
    /// long. The anchoring leader's session is limited so that a frozen
    /// leader's session, and with it its turn, ends within seconds.
    void limitIdleTime(int ms);

    /// Runs fixed SQL without parameters (schema, SET, transaction control);
    /// several statements may be given at once.
    void exec(const char* sql);
    /// Runs one statement with parameters. Throws PostgresError.
    PostgresRows query(const std::string& sql, const PostgresParams& params = {});
    /// COPY ... FROM STDIN in COPY's text format: `fill` appends rows to
    /// the (emptied) buffer it is given, and is called again until it
    /// returns false, so that a large table streams in pieces.
    void copyIn(const std::string& sql, const std::function<bool(std::string& rows)>& fill);

    /// True once the session is known to have ended (a statement failed on it).
    bool broken() const;
    /// Whether the session is still open, without a round trip: a server
    /// that went away has closed the socket, and that is read here.
    bool stillOpen();

private:
    [[noreturn]] void fail(pg_result* result, const std::string& what);
    PostgresRows take(pg_result* result, const std::string& what);

    pg_conn* conn_ = nullptr;
    std::unordered_map<std::string, std::string> prepared_;  // SQL text -> statement name
};

/// BEGIN on construction; rolled back unless commit() was called.
class PostgresTransaction {
public:
    explicit PostgresTransaction(PostgresConnection& connection);
    ~PostgresTransaction();
    PostgresTransaction(const PostgresTransaction&) = delete;
    PostgresTransaction& operator=(const PostgresTransaction&) = delete;
    /// Throws PostgresError; when the session was lost on the way, whether
    /// the transaction took effect is unknown.
    void commit();
    void rollback();

private:
    PostgresConnection& connection_;
    bool done_ = false;
};

/// `items` as a PostgreSQL text[] literal, every element quoted, so that a
/// statement can take a list as one bound parameter ($n::text[]).
std::string textArrayLiteral(const std::vector<std::string>& items);

}  // namespace sealserver
