/*
 * Forwards each cards::Reader call unchanged to the referenced SerialLink, so answers and response
 * text are the link's own state.
 */
#include "linkreader.h"

namespace comms {

LinkReader::LinkReader(SerialLink &link) : m_link(link) {}

bool LinkReader::ExchangeCommand(std::string_view command)
{
    return m_link.ExchangeCommand(command);
}

int LinkReader::ResponseLength() const
{
    return m_link.ResponseLength();
}

std::string LinkReader::ResponseText() const
{
    return m_link.ResponseText();
}

void LinkReader::ClearResponseText()
{
    m_link.ClearResponseText();
}

} // namespace comms
