#include "dav/CHttp_HEAD.h"

#include "http/HeadOnlyStream.h"
#include "http/HttpConnection.h"

namespace velmora {

void CHttp_HEAD::execute(PathTarget& target)
{
    HeadOnlyStream headOnly(response());
    CHttp_GET::execute(target);
    response().body.clear();  // the length it announced stays
}

}  // namespace velmora
