#pragma once

// The framework's exceptions: a standard exception class E joined with ExceptionBase, so a
// handler may catch either. Texts read "kind : [detail : ]function : source : Line n"; the
// function, source and line are literals written at each throw site.

#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

namespace OV
{
class FailedResultException;

struct ExceptionBase
{
    virtual ~ExceptionBase() = default;

    // The text of the standard part of the same object.
    const char* What() const;
};

template <class E> class Exception : public E, public ExceptionBase
{
public:
    explicit Exception(const char* text) : E(text) {}
    explicit Exception(const std::string& text) : E(text) {}
    Exception(const Exception&) = default;
};

// An allocation failure carries the one fixed text "bad allocation".
template <> class Exception<std::bad_alloc> : public std::bad_alloc, public ExceptionBase
{
public:
    Exception() = default;
    Exception(const Exception&) = default;

    const char* what() const noexcept override { return "bad allocation"; }
};

template <class E> struct ExceptionKind;
template <> struct ExceptionKind<std::logic_error>
{
    static constexpr const char* kWord = "Logic Error";
};
template <> struct ExceptionKind<std::runtime_error>
{
    static constexpr const char* kWord = "Runtime Error";
};
template <> struct ExceptionKind<std::out_of_range>
{
    static constexpr const char* kWord = "Out of Range";
};
template <> struct ExceptionKind<std::domain_error>
{
    static constexpr const char* kWord = "Domain Error";
};
template <> struct ExceptionKind<std::invalid_argument>
{
    static constexpr const char* kWord = "Invalid Argument";
};
template <> struct ExceptionKind<FailedResultException>
{
    static constexpr const char* kWord = "Failed Result";
};

// Joins the parts of an exception text; an empty detail is left out.
std::string MakeExceptionText(std::string_view kind, std::string_view detail, std::string_view function,
                              std::string_view source, int line);

template <class E>
[[noreturn]] void ThrowException(std::string_view detail, std::string_view function, std::string_view source,
                                 int line)
{
    throw Exception<E>(MakeExceptionText(ExceptionKind<E>::kWord, detail, function, source, line));
}

template <class E>
[[noreturn]] void ThrowException(std::string_view function, std::string_view source, int line)
{
    ThrowException<E>(std::string_view(), function, source, line);
}

// "Null Pointer : what" as the detail, for a required object that is absent.
[[noreturn]] void ThrowNullPointer(std::string_view what, std::string_view function, std::string_view source,
                                   int line);
} // namespace OV
