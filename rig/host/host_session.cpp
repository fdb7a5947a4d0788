/*
 * Drives the plug-in through its entry points and records what each chunk led to. start() comes
 * before any chunk, as it lends the plug-in the image's flag and word areas. handle() then
 * compares the image before and after the calls to find what was set, and describeExchange() turns
 * the result into text.
 */
#include "host/host_session.h"

#include "core/escape.h"

#include <cstring>

namespace {

// The host registers two callbacks; the plug-in stores them and never calls them.
int callBackSlot1;
int callBackSlot2;

} // namespace

HostSession::HostSession(const PluginEntryPoints &entryPoints, InstrumentImage &image, bool keep)
    : api(entryPoints), instrument(image), keepMarkers(keep)
{
    std::memset(comInfo, 0, sizeof comInfo);
}

void HostSession::start()
{
    api.setComInfo(reinterpret_cast<ComInfo *>(comInfo));
    api.registCallBackFuncIntf(&callBackSlot1, &callBackSlot2);
    api.flashLocalRegister(instrument.flagArea(), instrument.wordArea(), 0);
}

Exchange HostSession::handle(const QByteArray &chunk)
{
    Exchange exchange;
    handle(chunk, exchange);
    return exchange;
}

void HostSession::handle(const QByteArray &chunk, Exchange &exchange)
{
    // A copy, because the lent image itself changes during the calls below and changesSince()
    // needs the earlier state.
    const InstrumentImage before = instrument;
    exchange.chunk = chunk;
    exchange.frameHandled = api.dataCom(&chunk, chunk.size())->frameHandled == 1;
    const ComFrame *reply = api.comCommunication();
    // The host transmits the first `length` bytes; a length beyond the buffer would read past
    // it, so such a reply is withheld and told.
    const bool fits = reply && reply->length >= 0 && reply->length <= reply->bytes.size();
    exchange.replied = fits;
    // The same Exchange may come back for the next chunk, so texts left from the previous one have
    // to go.
    exchange.badReply.clear();
    exchange.reason.clear();
    exchange.note.clear();
    if (reply && !fits)
        exchange.badReply = "the plug-in queued a reply of length " +
                            std::to_string(reply->length) + " in a buffer of " +
                            std::to_string(reply->bytes.size()) + " bytes";
    // Copied by count, so zero bytes inside a reply are kept, and a length of 0 still counts as a
    // reply.
    if (fits)
        exchange.reply.assign(reply->bytes.constData(), static_cast<std::size_t>(reply->length));
    else
        exchange.reply.clear();
    // Taken before the markers are cleared, or the clearing would show up in the comparison as
    // well.
    instrument.changesSince(before, exchange.changes);
    if (!keepMarkers)
        instrument.clearMarkers();
}

std::string describeExchange(const Exchange &exchange)
{
    std::string text =
        "> " +
        escapeBytes(exchange.chunk.constData(), static_cast<std::size_t>(exchange.chunk.size())) +
        "\n";
    // The first case that applies wins, so a `reason` hides `badReply`; `frameHandled` matters
    // only when neither gives an explanation.
    if (exchange.replied)
        text += "< " + escapeBytes(exchange.reply.data(), exchange.reply.size()) +
                (exchange.note.empty() ? "" : " (" + exchange.note + ")") + "\n";
    else if (!exchange.reason.empty())
        text += "< (no reply: " + exchange.reason + ")\n";
    else if (!exchange.badReply.empty())
        text += "< (no reply: " + exchange.badReply + ")\n";
    else if (exchange.frameHandled)
        text += "< (no reply)\n";
    else
        text += "< (no reply: not a complete line)\n";
    for (const ImageChange &change : exchange.changes)
        text += "  " + InstrumentImage::describe(change) + "\n";
    return text;
}
