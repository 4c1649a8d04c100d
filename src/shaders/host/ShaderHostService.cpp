/*
 * Runs shader hosts behind a front, which every channel shares, and a back, which runs on a thread
 * of its own and is handed that front. open gives each caller a Channel that forwards its calls,
 * tagged with its id, to the front. shutdown stops the front and then waits for the back's thread,
 * and the destructor does the same.
 */
#include "shaders/host/ShaderHostService.h"

#include "shaders/host/ShaderHostBack.h"
#include "shaders/host/ShaderHostFront.h"

namespace kel::shaders {

// A source's handle on its host; its last reference ends the host. It holds
// the front, so it may outlive the service: once that is shut down, its
// calls do nothing.
class ShaderHostService::Channel final : public ShaderFrameChannel {
public:
    Channel(std::shared_ptr<ShaderHostFront> front, std::uint64_t id)
        : m_front(std::move(front))
        , m_id(id)
    {
    }
    // Dropping the last reference closes this channel's id on the front.
    ~Channel() override { m_front->closeChannel(m_id); }
    void setProgram(const GlslProgram& program, std::uint64_t generation, bool keepPrevious) override
    {
        m_front->setProgram(m_id, program, generation, keepPrevious);
    }
    void end() override { m_front->end(m_id); }
    std::optional<std::uint64_t> requestFrame(ShaderHostFrameRequest request) override
    {
        return m_front->requestFrame(m_id, std::move(request));
    }
    std::vector<ShaderHostEvent> takeEvents() override { return m_front->takeEvents(m_id); }

private:
    std::shared_ptr<ShaderHostFront> m_front;
    std::uint64_t m_id;
};

std::shared_ptr<ShaderHostService> ShaderHostService::create(Options options)
{
    return std::shared_ptr<ShaderHostService>(new ShaderHostService(std::move(options)));
}

ShaderHostService::ShaderHostService(Options options)
    : m_front(std::make_shared<ShaderHostFront>())
    , m_back(std::make_unique<ShaderHostBack>(options))
{
    // The thread holds a raw pointer to the back, which m_back owns, so the thread has to be
    // joined before m_back is destroyed; the destructor's call to shutdown does that.
    m_thread = std::thread([back = m_back.get(), front = m_front] { back->run(*front); });
}

ShaderHostService::~ShaderHostService()
{
    shutdown();
}

std::shared_ptr<ShaderFrameChannel> ShaderHostService::open()
{
    return std::make_shared<Channel>(m_front, m_front->openChannel());
}

void ShaderHostService::shutdown()
{
    m_front->stop();
    // The joinable check lets shutdown run a second time, as it does in the destructor after an
    // explicit call.
    if (m_thread.joinable())
        m_thread.join();
}

std::vector<pid_t> ShaderHostService::hostProcessIds() const
{
    return m_front->hostProcessIds();
}

std::vector<ShaderHostService::Stop> ShaderHostService::stops() const
{
    return m_front->stops();
}

}  // namespace kel::shaders
