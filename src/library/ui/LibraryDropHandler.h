#pragma once

#include <QPointer>

class QMimeData;

namespace kel {
class MainExecutor;
}

namespace kel::library {

class ImportedFileStore;
class LibrarySlotActions;

// Takes what is dropped on a Library tile: a tile's own payload becomes a
// swap, local files an import, data from another program a file in the
// "Imported" folder and then an import. Everything the drop offers is read
// inside the drop event (the mime data lives only that long) and data is
// written there, synchronously; the resulting action is posted to the main
// executor, so a confirmation or a slot operation runs after Qt has finished
// the drop. A posted action does nothing once `guard` is gone.
//
// GUI thread. The actions, the file store and the executor must outlive the
// handler; `guard` is the object whose end ends the actions (the window).
class LibraryDropHandler {
public:
    LibraryDropHandler(LibrarySlotActions& actions, QObject& guard, ImportedFileStore& importedFiles,
                       MainExecutor& mainExecutor);

    // True: the drop is taken (the caller accepts it as a copy, whatever the
    // source proposed). False: refused, with the reason logged.
    bool handleDrop(const QMimeData& mimeData, int targetSlot);

private:
    template <typename Action>
    void post(Action action);

    LibrarySlotActions& m_actions;
    QPointer<QObject> m_guard;
    ImportedFileStore& m_importedFiles;
    MainExecutor& m_mainExecutor;
};

}  // namespace kel::library
