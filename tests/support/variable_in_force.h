#pragma once
// An environment variable set, or unset when no value is given, for the life
// of the object; then what it was before again.

#include <QByteArray>
#include <QtGlobal>

#include <optional>

class VariableInForce {
public:
    VariableInForce(const char *name, const std::optional<QByteArray> &value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), previous_(qgetenv(name))
    {
        put(value);
    }
    ~VariableInForce() { put(had_ ? std::optional<QByteArray>(previous_) : std::nullopt); }
    VariableInForce(const VariableInForce &) = delete;
    VariableInForce &operator=(const VariableInForce &) = delete;

private:
    void put(const std::optional<QByteArray> &value) const
    {
        if (value)
            qputenv(name_, *value);
        else
            qunsetenv(name_);
    }

    const char *name_;
    bool had_;
    QByteArray previous_;
};
