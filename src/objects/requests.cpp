// The generic object requests: each half of a read or a write as an export.
#include "core/record.hpp"
#include "object_requests.hpp"
#include "zel2.h"

using namespace zel;

// Sends only; the host collects the data with ReadObjectResp on the same link.
StatusCode ZEL_CALL ReadObjectReq(LinkHandle link, uint8_t type, uint16_t first, uint16_t count) {
    return sendObjectRead(Channel::plain(link), ObjectRun{type, 0, false, first, count});
}

StatusCode ZEL_CALL ReadObjectSpecReq(LinkHandle link, uint8_t type, uint8_t extra, uint16_t first,
                                      uint16_t count) {
    // The form is chosen by the flag, not by the value: extra = 0 still sends the longer request
    // with its four trailing zeros.
    return sendObjectRead(Channel::plain(link), ObjectRun{type, extra, true, first, count});
}

// The host works out bytes itself, as object count times object size; a request for 3 objects of 4
// bytes needs 12 here.
StatusCode ZEL_CALL ReadObjectResp(LinkHandle link, uint8_t* destination, uint16_t bytes) {
    return receiveObjectRead(Channel::plain(link), destination, bytes);
}

StatusCode ZEL_CALL WriteObjectReq(LinkHandle link, uint8_t type, uint16_t first, uint16_t count,
                                   const uint8_t* data, uint16_t bytes) {
    // count goes into the header while bytes sets how much data follows. The two are not compared,
    // so the host must keep them in step.
    return sendObjectWrite(Channel::plain(link), ObjectRun{type, 0, false, first, count}, data, bytes);
}

StatusCode ZEL_CALL WriteObjectSpecReq(LinkHandle link, uint8_t type, uint8_t extra, uint16_t first,
                                       uint16_t count, const uint8_t* data, uint16_t bytes) {
    return sendObjectWrite(Channel::plain(link), ObjectRun{type, extra, true, first, count}, data, bytes);
}

StatusCode ZEL_CALL WriteObjectResp(LinkHandle link, MessageRecord* record) {
    // Tested before the record is wrapped and its capacity word written.
    if (record == nullptr) return ZEL_ERR_ARGUMENT;
    // Only the capacity word and what the transport stores are written.
    return receiveObjectWrite(Channel::plain(link), RecordRef::host(record, kWriteReplyRoom));
}
