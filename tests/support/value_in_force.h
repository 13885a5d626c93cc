#pragma once
// A variable given another value for the life of the object; then what it held
// before again. Free of Qt, for the guest and Wine test programs too.

#include <utility>

template <typename T>
class ValueInForce {
public:
    ValueInForce(T &variable, T value) : variable_(variable), previous_(std::move(variable))
    {
        variable_ = std::move(value);
    }
    ~ValueInForce() { variable_ = std::move(previous_); }
    ValueInForce(const ValueInForce &) = delete;
    ValueInForce &operator=(const ValueInForce &) = delete;

private:
    T &variable_;
    T previous_;
};
