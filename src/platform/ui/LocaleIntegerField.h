#pragma once

#include <QLineEdit>

#include <cstdint>
#include <optional>

namespace kel {

// A text field for one whole number in the current locale's style ("3,840"
// in English, "3.840" in German), right-aligned. It shows the bound value it
// is given and reports typed numbers only when editing finishes (Return,
// Enter or leaving the field), never per keystroke, so typing "1920" does not
// assign 1, 19 and 192 on the way. Text that does not read as a whole number
// is replaced by the bound value and reported nowhere.
//
// GUI thread; owned by its row or control, which feeds it the bound value (setValue)
// and assigns what `committed` reports.
class LocaleIntegerField final : public QLineEdit {
    Q_OBJECT

public:
    explicit LocaleIntegerField(std::int64_t value, QWidget* parent = nullptr);

    std::int64_t value() const { return m_value; }
    // Shows a new bound value at once, unless the field has focus and holds
    // typing not yet committed: then that typing stays and its commit decides.
    void setValue(std::int64_t value);

    // Reads text as the current locale's whole number, else as plain ASCII
    // digits with an optional sign. None when it is neither.
    static std::optional<std::int64_t> parse(const QString& text);

Q_SIGNALS:
    // A typed number that differs from the bound value.
    void committed(std::int64_t value);

protected:
    void changeEvent(QEvent* event) override;

private:
    void commit();
    void showValue();
    bool typingPending() const;

    std::int64_t m_value;
};

}  // namespace kel
