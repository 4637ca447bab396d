/*
 * Hides a callable's type behind one virtual call: construction stores the callable in a
 * heap-allocated func_model, and operator() forwards its arguments there through the func_concept
 * pointer. A default-constructed or moved-from wrapper holds nothing.
 */
#pragma once
// A callable wrapper that can hold move-only callables (a task owning a
// std::promise). One heap object per callable; moving moves the handle.

#include <memory>
#include <type_traits>
#include <utility>

namespace ostra {

template <typename Signature>
class move_only_function;

template <typename R, typename... Args>
class move_only_function<R(Args...)> {
public:
    move_only_function() = default;
    // Without the constraint, a non-const lvalue wrapper would match this template better than the
    // deleted copy constructor.
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, move_only_function>>>
    move_only_function(F&& f) : impl_(std::make_unique<func_model<std::decay_t<F>>>(std::forward<F>(f))) {}
    move_only_function(move_only_function&&) noexcept = default;
    move_only_function& operator=(move_only_function&&) noexcept = default;
    move_only_function(const move_only_function&) = delete;
    move_only_function& operator=(const move_only_function&) = delete;

    explicit operator bool() const { return impl_ != nullptr; }
    // Needs a held callable: impl_ is dereferenced without a null check.
    R operator()(Args... args) { return impl_->invoke(std::forward<Args>(args)...); }

private:
    struct func_concept {
        virtual ~func_concept() = default;
        virtual R invoke(Args... args) = 0;
    };
    template <typename F>
    struct func_model final : func_concept {
        // F belongs to the class here, so F&& binds rvalues only; lvalues take the copying
        // overload.
        explicit func_model(F&& f) : callable(std::move(f)) {}
        explicit func_model(const F& f) : callable(f) {}
        R invoke(Args... args) override { return callable(std::forward<Args>(args)...); }
        F callable;
    };
    std::unique_ptr<func_concept> impl_;
};

}  // namespace ostra
