#pragma once

namespace velmora {

// What a connection tells its owner about the request it is serving: the owner may end a
// connection that waits for a request, never one in the middle of one.
class ConnectionActivity {
public:
    virtual ~ConnectionActivity() = default;

    // The request head is complete; the request is being handled from here on.
    virtual void requestStarted() = 0;
    // The answer is sent; the connection waits for its next request or ends.
    virtual void requestFinished() = 0;

    // For connections nobody watches (tests, tools): does nothing.
    static ConnectionActivity& unwatched();
};

inline ConnectionActivity& ConnectionActivity::unwatched()
{
    struct Unwatched final : ConnectionActivity {
        void requestStarted() override {}
        void requestFinished() override {}
    };
    static Unwatched instance;
    return instance;
}

}  // namespace velmora
