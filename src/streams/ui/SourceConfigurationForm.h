#pragma once

#include "streams/config/PickerRow.h"
#include "streams/model/NetworkRuntimeStatus.h"
#include "streams/ui/SourcePreviewView.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QStackedLayout;

namespace kel::streams::ui {

// The body both source windows share: the source picker, the preview area
// (the preview, or a placeholder while there is no receiver), the status
// line, the caption and Save and Close. It shows what it is given and
// reports what the operator does; NDIConfigurationView and
// OMTConfigurationView bind it to their models.
//
// GUI thread only; a child of its source window. Network texts are shown as
// plain text; picker keys are kept as the exact bytes they came in.
class SourceConfigurationForm : public QWidget {
public:
    struct Texts {
        QString sourceLabel;   // also the picker's accessible name
        QString placeholder;   // in the preview area without a receiver
        QString noSources;     // the status while the list is empty
        int pickerMaxWidth = 430;
        bool vendorLink = false;
    };
    static constexpr int kSpacing = 14;
    static constexpr int kMargin = 18;
    static constexpr int kMinimumWidth = 580;
    static constexpr int kMinimumHeight = 390;
    static constexpr int kPreviewMinimumHeight = 250;

    SourceConfigurationForm(Texts texts, SourcePreviewView::ReleaseLater releaseLater, QWidget* parent);

    // Replaces the picker's items by "No selection" and the rows, and shows
    // `selected` ("No selection" for none). Emits nothing.
    void showRows(const std::vector<PickerRow>& rows, const std::optional<std::string>& selected);
    // The preview page with the receiver, or the placeholder without one.
    void showReceiver(std::shared_ptr<rendering::ReceiverFrameSource> receiver);
    // The runtime's own text while it is unavailable, else the empty-list
    // note while nothing is listed, else nothing (and no space taken).
    void showStatus(const NetworkRuntimeStatus& status, bool listEmpty);

    // Operator input only, never a rebuild: the key of the activated item,
    // none for "No selection".
    std::function<void(std::optional<std::string>)> picked;
    std::function<void()> saveRequested;

    QComboBox* picker() const { return m_picker; }
    SourcePreviewView* preview() const { return m_preview; }
    bool isShowingPreview() const;
    QLabel* statusText() const { return m_statusText; }
    QWidget* statusLine() const { return m_statusLine; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateStatusSymbol();

    Texts m_texts;
    SourcePreviewView::ReleaseLater m_releaseLater;
    QComboBox* m_picker = nullptr;
    QStackedLayout* m_stack = nullptr;
    QWidget* m_previewPage = nullptr;
    QLabel* m_placeholder = nullptr;
    // Made with the first receiver, then kept for the window's life.
    SourcePreviewView* m_preview = nullptr;
    QWidget* m_statusLine = nullptr;
    QLabel* m_statusSymbol = nullptr;
    QLabel* m_statusText = nullptr;
    bool m_statusIsWarning = false;
};

}  // namespace kel::streams::ui
