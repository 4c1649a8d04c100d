#pragma once

#include "library/ImportRefusal.h"
#include "library/LibraryImportPlanner.h"
#include "library/ui/LibrarySlotActions.h"
#include "library/ui/OptionKeyMonitor.h"

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMessageBox;

namespace kel {
class MainExecutor;
}
namespace kel::control {
class AppState;
}

namespace kel::library {

class ImportedFileStore;
class LibraryDropHandler;
class LibraryGridView;
class LibrarySlotModel;
class ShaderEditorPresenting;
class SourceConfigurationPresenting;

// The content of the Library window: the grid of the 255 slots over the
// central state's library, layer status and discovery objects, and what the
// operator does on a tile. Every change goes through the central state's slot
// operations (which save the library and switch the layers that show a
// slot); the view never changes the store itself. Imports that would
// overwrite a slot, and clearing the whole library, ask first in a
// window-modal box; files the import refused are named in another.
//
// GUI thread. The central state, the file store, the executor and the
// presenters outlive the view; the window registry destroys the view with its
// window, before the central state shuts down.
class LibraryWindowView final : public QWidget, public LibrarySlotActions {
public:
    struct Dependencies {
        control::AppState& appState;
        ImportedFileStore& importedFiles;
        MainExecutor& mainExecutor;
        ShaderEditorPresenting& shaderEditor;
        SourceConfigurationPresenting& ndiConfiguration;
        SourceConfigurationPresenting& omtConfiguration;
    };

    // An import waiting for "Confirm Import". At most one waits.
    struct PendingImport {
        std::string id;
        std::string message;
        std::vector<LibraryImportPlanner::Placement> placements;
    };

    explicit LibraryWindowView(Dependencies dependencies, QWidget* parent = nullptr);
    ~LibraryWindowView() override;

    // The view's width with `columns` columns of slots, its scroll bar
    // included.
    static int widthForColumns(int columns);

    // One file goes into `slot` as it is; several are placed by the import
    // planner, asking first when that would overwrite or leave files out.
    void handleImport(const std::vector<std::filesystem::path>& files, int slot);

    // LibrarySlotActions. Numbers outside 1–255 do nothing.
    void importFiles(std::vector<std::filesystem::path> files, int slot) override;
    void swapSlots(int source, int target) override;
    void clearSlot(int slot) override;
    void requestClearAll() override;
    void editShader(int slot) override;
    void configureNDI(int slot) override;
    void configureOMT(int slot) override;
    void doubleClick(int slot) override;

    // For tests.
    LibraryGridView& grid() const { return *m_grid; }
    bool isOptionHeld() const { return m_optionMonitor.isOptionHeld(); }
    const std::optional<PendingImport>& pendingImport() const { return m_pendingImport; }
    bool isConfirmingClearAll() const { return m_isConfirmingClearAll; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void confirmImport(PendingImport pending);
    void importPlacements(const std::vector<LibraryImportPlanner::Placement>& placements);
    // One box naming each refused file and why; a new one replaces it.
    void showRefusals(const std::vector<ImportRefusal>& refusals);
    // The box's parent: the Library window the view is the content of.
    QWidget* dialogParent();

    Dependencies m_deps;
    std::unique_ptr<LibrarySlotModel> m_model;
    std::unique_ptr<LibraryDropHandler> m_dropHandler;
    LibraryGridView* m_grid = nullptr;  // a child; deleted first
    OptionKeyMonitor m_optionMonitor;
    std::optional<PendingImport> m_pendingImport;
    QPointer<QMessageBox> m_importBox;
    QPointer<QMessageBox> m_clearAllBox;
    QPointer<QMessageBox> m_refusalBox;
    bool m_isConfirmingClearAll = false;
};

}  // namespace kel::library
