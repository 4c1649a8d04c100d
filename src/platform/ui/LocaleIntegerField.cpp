/*
 * Keeps the bound number in m_value and the text in step with it. showValue() writes the locale
 * form and clears the modified flag, and typingPending() tells whether the user's own text must be
 * kept. On editingFinished, commit() parses the text, reports a differing number and then shows
 * the bound value again.
 */
#include "platform/ui/LocaleIntegerField.h"

#include <QEvent>
#include <QLocale>

namespace kel {

LocaleIntegerField::LocaleIntegerField(std::int64_t value, QWidget* parent)
    : QLineEdit(parent)
    , m_value(value)
{
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    showValue();
    connect(this, &QLineEdit::editingFinished, this, &LocaleIntegerField::commit);
}

void LocaleIntegerField::setValue(std::int64_t value)
{
    m_value = value;
    if (!typingPending())
        showValue();
}

std::optional<std::int64_t> LocaleIntegerField::parse(const QString& text)
{
    const QString trimmed = text.trimmed();
    bool ok = false;
    const qlonglong localeValue = QLocale().toLongLong(trimmed, &ok);
    if (ok)
        return static_cast<std::int64_t>(localeValue);

    // Plain digits, whatever the locale (a German "3840" reads in either way).
    qsizetype start = 0;
    if (!trimmed.isEmpty() && (trimmed.front() == QLatin1Char('+') || trimmed.front() == QLatin1Char('-')))
        start = 1;
    // Empty text or a lone sign has no digits and reads as none.
    if (start == trimmed.size())
        return std::nullopt;
    for (qsizetype i = start; i < trimmed.size(); ++i)
        if (trimmed[i] < QLatin1Char('0') || trimmed[i] > QLatin1Char('9'))
            return std::nullopt;
    const qlonglong plain = QLocale::c().toLongLong(trimmed, &ok);  // fails beyond 64 bits
    if (!ok)
        return std::nullopt;
    return static_cast<std::int64_t>(plain);
}

void LocaleIntegerField::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
    // Re-renders the number in the new locale's grouping, unless the user is typing.
    if (event->type() == QEvent::LocaleChange && !typingPending())
        showValue();
}

void LocaleIntegerField::commit()
{
    const std::optional<std::int64_t> typed = parse(text());
    // Cleared before the signal, so a setValue() made by a receiver during the emit is shown at
    // once rather than held as pending typing.
    setModified(false);
    if (typed && *typed != m_value)
        Q_EMIT committed(*typed);
    // The bound value as it is now: the store may have clamped the number, and
    // bad text is replaced.
    showValue();
}

void LocaleIntegerField::showValue()
{
    const QString shown = QLocale().toString(static_cast<qlonglong>(m_value));
    if (text() != shown)
        setText(shown);
    setModified(false);
}

bool LocaleIntegerField::typingPending() const
{
    return hasFocus() && isModified();
}

}  // namespace kel
