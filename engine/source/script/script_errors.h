#pragma once

#include <stdexcept>
#include <string>

namespace kst::script {

// Root of every error of the script system; what() is the message exactly as given.
class KSBaseError : public std::runtime_error {
public:
    explicit KSBaseError(const std::string& message);
    KSBaseError(const KSBaseError&) = default;
    KSBaseError& operator=(const KSBaseError&) = default;
    ~KSBaseError() override;
};

// A script run-time error raised by values, native bindings and the string class.
class KSError : public KSBaseError {
public:
    explicit KSError(const std::string& message);
    KSError(const KSError&) = default;
    KSError& operator=(const KSError&) = default;
    ~KSError() override;
};

// A member that the caller required does not exist.
class MemberNotFoundError : public KSError {
public:
    explicit MemberNotFoundError(const std::string& message);
    MemberNotFoundError(const MemberNotFoundError&) = default;
    MemberNotFoundError& operator=(const MemberNotFoundError&) = default;
    ~MemberNotFoundError() override;
};

}  // namespace kst::script
