// The one error vocabulary of the host: a value or a failure text, for calls whose callers decide.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vn {

// The few failures a caller tells apart from the rest.
enum class ErrorKind {
    other,
    // Another instance of the program holds what this one needs (the browser profile).
    already_running,
};

// The failure side of a Result: a text meant for a person (logs, standard error, the page).
struct Error {
    std::string message;
    ErrorKind kind = ErrorKind::other;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }
inline Error make_error(ErrorKind kind, std::string message) { return Error{std::move(message), kind}; }

// A value or an error, for calls whose callers decide what a failure means.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // The failure; an empty one on success.
    const Error& error() const {
        static const Error none;
        return ok() ? none : std::get<1>(state_);
    }

private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const Error& error() const { return error_; }

private:
    Error error_;
    bool ok_ = true;
};

inline Result<void> success() { return {}; }

// Whether a type is a Result, for templates that take only work that returns one.
template <typename T>
inline constexpr bool is_result_v = false;
template <typename T>
inline constexpr bool is_result_v<Result<T>> = true;

namespace detail {
template <typename T>
T take_value(Result<T>&& r) {
    return std::move(r).value();
}
inline void take_value(Result<void>&&) {}
}  // namespace detail

}  // namespace vn

// Evaluates a Result expression: when it failed, returns its error from the enclosing function (whose Result,
// or Error, takes it); else yields its value, moved out. On a Result<void> it yields nothing and stands as a
// statement: `VN_TRY(step());`. A GNU statement expression, which GCC and Clang both take.
#define VN_TRY(...) VN_TRY_WITH_(VN_TRY_NAME_(__COUNTER__), __VA_ARGS__)

#define VN_TRY_WITH_(r, ...)                    \
    ({                                          \
        auto r = (__VA_ARGS__);                 \
        if (!r) return r.error();               \
        ::vn::detail::take_value(std::move(r)); \
    })
#define VN_TRY_NAME_(n) VN_TRY_JOIN_(vn_try_result_, n)
#define VN_TRY_JOIN_(a, b) a##b
