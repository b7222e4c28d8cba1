/*
 * Builds IoError values, one factory per form, each setting only the payload its form reads, and
 * maps kinds to names.
 */
#include "error.h"

#include <utility>

namespace lumvane {

namespace {

// Expanded from the list that makes the enumerators, so a kind's value is its index here: NotFound
// is 0.
constexpr std::string_view kKindNames[] = {
#define LUMVANE_ERROR_KIND_NAME(name) #name,
    LUMVANE_ERROR_KINDS(LUMVANE_ERROR_KIND_NAME)
#undef LUMVANE_ERROR_KIND_NAME
};

}  // namespace

std::string_view kind_name(ErrorKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

IoError IoError::os(std::int32_t code, ErrorKind kind) {
  IoError error(Form::Os, kind);
  error.code_ = code;
  return error;
}

IoError IoError::simple(ErrorKind kind, const char* message) {
  IoError error(Form::Simple, kind);
  error.message_ = message;
  return error;
}

IoError IoError::from_kind(ErrorKind kind) { return {Form::Kind, kind}; }

// `inner` must not be null, since inner() dereferences it.
IoError IoError::custom(ErrorKind kind, std::unique_ptr<InnerError> inner) {
  IoError error(Form::Custom, kind);
  error.inner_ = std::move(inner);
  return error;
}

}  // namespace lumvane
