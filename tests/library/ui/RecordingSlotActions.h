/*
 * Implements every LibrarySlotActions call by appending one text line to a public vector, so a
 * test can drive a component and compare the whole sequence of requested actions at once.
 */
#pragma once

#include "library/ui/LibrarySlotActions.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kel::library {

// Records every call as one line ("swapSlots 12 40", "importFiles 10 a b"),
// in order, for tests of the grid and the menus.
class RecordingSlotActions final : public LibrarySlotActions {
public:
    // One entry per call, appended in call order and never cleared, so a test either reads it once
    // or compares the whole vector.
    std::vector<std::string> calls;

    void importFiles(std::vector<std::filesystem::path> files, int slot) override
    {
        // The slot is written before the file list, and each path is written in the form
        // path::string gives it.
        std::string line = "importFiles " + std::to_string(slot);
        for (const auto& file : files)
            line += " " + file.string();
        calls.push_back(line);
    }
    void swapSlots(int source, int target) override
    {
        calls.push_back("swapSlots " + std::to_string(source) + " " + std::to_string(target));
    }
    void clearSlot(int slot) override { calls.push_back("clearSlot " + std::to_string(slot)); }
    void requestClearAll() override { calls.push_back("requestClearAll"); }
    void editShader(int slot) override { calls.push_back("editShader " + std::to_string(slot)); }
    void configureNDI(int slot) override { calls.push_back("configureNDI " + std::to_string(slot)); }
    void configureOMT(int slot) override { calls.push_back("configureOMT " + std::to_string(slot)); }
    void doubleClick(int slot) override { calls.push_back("doubleClick " + std::to_string(slot)); }
};

}  // namespace kel::library
