// A visitor made of several lambdas, for std::visit over the engine's tagged unions.
#pragma once

namespace tessik::core {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

} // namespace tessik::core
