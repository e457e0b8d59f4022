#include "ui/off_thread.h"

namespace sonvero {

QObject* answerPost() {
    // Made on the first call, on the user-interface thread, and never deleted.
    static QObject* const post = new QObject;
    return post;
}

} // namespace sonvero
