#pragma once
// The errors the steps of an identity reconcile raise. Inside a reconcile they travel as thrown
// values of their own types, so each step reads as the sequence it is; the reconcile's edge sorts
// them by kind (refusals pass unchanged, anything else becomes a failed apply).

#include "Identity/IdentityOperationError.h"

#include <expected>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarvo {

namespace IdentitySteps {

template <class T> struct IsVariant : std::false_type {
};
template <class... A> struct IsVariant<std::variant<A...>> : std::true_type {
};

// Throws the error as its own type: a variant's alternative, or the value itself.
template <class E> [[noreturn]] void raise(const E& error)
{
    if constexpr (IsVariant<E>::value) {
        std::visit([](const auto& alternative) { throw alternative; }, error);
        std::unreachable();
    } else
        throw error;
}

// The value, or its error thrown.
template <class T, class E> T value(std::expected<T, E>&& result)
{
    if (!result)
        raise(result.error());
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// Runs `body`, catching what the steps throw.
template <class F> auto catching(F&& body) -> std::expected<std::invoke_result_t<F>, IdentityOperationError>
{
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            std::forward<F>(body)();
            return {};
        } else {
            return std::forward<F>(body)();
        }
    } catch (const DatabaseError& error) {
        return std::unexpected(IdentityOperationError{error});
    } catch (const IdentityReconcileDatabaseError& error) {
        return std::unexpected(IdentityOperationError{error});
    } catch (const IdentityCaptureError& error) {
        return std::unexpected(IdentityOperationError{error});
    }
}

} // namespace IdentitySteps

} // namespace tarvo
