/*
 * Records how source-slot editing is driven: asset lookups read `assets`, receiver requests go
 * through receiverFor, which logs and pools receivers by prefixed key, assignments are appended in
 * order, and references given to releaseLater are kept or forwarded. The pool holds receivers
 * weakly, so live() shows whether the code under test still keeps one.
 */
#pragma once

#include "platform/DeferredRelease.h"
#include "streams/config/SourceSlotEditing.h"
#include "support/appstate/CallLog.h"
#include "support/appstate/RecordingSources.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kel::test {

// A SourceSlotEditing over plain maps for the source windows' tests. Slots
// hold `assets`; receivers come from a pool of RecordingReceivers (one live
// per key, held weakly, made with `frames[key]` when set) unless a factory
// replaces it; keys in `refused` give none. Every call is logged
// ("ndiReceiver(Cam)", "assignNDI(Cam, url|none, 12, frame|none)",
// "releaseLater(<key>|other|null)"), and released references are kept in
// `released` until dropReleased(), or passed on to `release` when set.
class RecordingSourceSlotEditing final : public streams::SourceSlotEditing {
public:
    using Factory = std::function<std::shared_ptr<rendering::ReceiverFrameSource>(const std::string&)>;
    // Each assign call fills exactly one of ndi and omt; frame may be null.
    struct Assignment {
        std::optional<streams::NDISourceDescriptor> ndi;
        std::optional<streams::OMTSourceDescriptor> omt;
        std::shared_ptr<const PixelBuffer> frame;
        int slot = 0;
    };

    std::optional<rendering::MediaAsset> assetInSlot(int slot) const override
    {
        const auto it = assets.find(slot);
        return it == assets.end() ? std::nullopt : std::optional(it->second);
    }
    std::shared_ptr<rendering::ReceiverFrameSource> ndiReceiver(const std::string& sourceName) override
    {
        log->add("ndiReceiver(" + sourceName + ")");
        return receiverFor("ndi:", sourceName, ndiFactory);
    }
    std::shared_ptr<rendering::ReceiverFrameSource> omtReceiver(const std::string& address) override
    {
        log->add("omtReceiver(" + address + ")");
        return receiverFor("omt:", address, omtFactory);
    }
    void assignNDISource(const streams::NDISourceDescriptor& descriptor, std::shared_ptr<const PixelBuffer> frame,
                         int slot) override
    {
        // E.g. sourceName Cam with no URL, slot 12 and no frame logs "assignNDI(Cam, none, 12,
        // none)".
        log->add("assignNDI(" + descriptor.sourceName + ", " + descriptor.urlAddress.value_or("none") + ", " +
                 std::to_string(slot) + ", " + (frame ? "frame" : "none") + ")");
        assignments.push_back({descriptor, std::nullopt, std::move(frame), slot});
    }
    void assignOMTSource(const streams::OMTSourceDescriptor& descriptor, std::shared_ptr<const PixelBuffer> frame,
                         int slot) override
    {
        log->add("assignOMT(" + descriptor.address + ", " + descriptor.sourceName + ", " + std::to_string(slot) +
                 ", " + (frame ? "frame" : "none") + ")");
        assignments.push_back({std::nullopt, descriptor, std::move(frame), slot});
    }
    void releaseLater(std::shared_ptr<const void> reference) override
    {
        // Logged first; with release set even a null reference is passed on, otherwise a null one
        // is not kept.
        log->add("releaseLater(" + describe(reference.get()) + ")");
        if (release)
            release->release(std::move(reference));
        else if (reference)
            released.push_back(std::move(reference));
    }

    // The live pooled receiver of a key ("ndi:Cam", "omt:host (Cam)"), if any.
    std::shared_ptr<RecordingReceiver> live(const std::string& key) const
    {
        const auto it = m_pool.find(key);
        // Null both for a key never made and for one whose receiver every holder has dropped.
        return it == m_pool.end() ? nullptr : it->second.lock();
    }
    bool wasReleased(const void* reference) const
    {
        for (const auto& held : released)
            if (held.get() == reference)
                return true;
        return false;
    }
    void dropReleased() { released.clear(); }

    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::map<int, rendering::MediaAsset> assets;
    std::set<std::string> refused;
    std::map<std::string, std::shared_ptr<const PixelBuffer>> frames;
    Factory ndiFactory;
    Factory omtFactory;
    std::shared_ptr<DeferredRelease> release;
    std::vector<Assignment> assignments;
    std::vector<std::shared_ptr<const void>> released;

private:
    std::shared_ptr<rendering::ReceiverFrameSource> receiverFor(const std::string& prefix, const std::string& key,
                                                                const Factory& factory)
    {
        // Refusal is checked before the factory, so a refused key gets null even with a factory
        // set.
        if (refused.contains(key))
            return nullptr;
        // A factory's receivers bypass the pool, so live() and describe() never see them and
        // `frames` is not applied.
        if (factory)
            return factory(key);
        // A receiver still held elsewhere is returned again, so two requests for Cam share one;
        // once it is dropped, the next request makes a new one and replaces the pool entry.
        if (auto existing = live(prefix + key))
            return existing;
        auto made = std::make_shared<RecordingReceiver>(key, log);
        // The frame is set only when a receiver is made, not when a pooled one is reused.
        if (const auto it = frames.find(key); it != frames.end())
            made->setFrame(it->second);
        m_pool[prefix + key] = made;
        return made;
    }
    std::string describe(const void* reference) const
    {
        if (!reference)
            return "null";
        // Compared through ReceiverFrameSource*, the pointer a shared_ptr to that base holds,
        // since its address can differ from the RecordingReceiver's own.
        for (const auto& [key, weak] : m_pool)
            if (auto receiver = weak.lock();
                receiver && static_cast<const void*>(static_cast<rendering::ReceiverFrameSource*>(receiver.get())) == reference)
                return receiver->key();
        // Covers references that are neither null nor a live pooled receiver, factory-made ones
        // included.
        return "other";
    }

    // Keyed with the prefix, e.g. "ndi:Cam", so an NDI and an OMT source of the same name stay
    // apart.
    std::map<std::string, std::weak_ptr<RecordingReceiver>> m_pool;
};

}  // namespace kel::test
