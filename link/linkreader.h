#pragma once
// The card procedures' reader, served by a SerialLink. Holds a reference:
// the link must outlive the reader.

#include "cards/reader.h"
#include "seriallink.h"

namespace comms {

class LinkReader final : public cards::Reader
{
  public:
    explicit LinkReader(SerialLink &link);

    bool ExchangeCommand(std::string_view command) override;
    int ResponseLength() const override;
    std::string ResponseText() const override;
    void ClearResponseText() override;

  private:
    SerialLink &m_link;
};

} // namespace comms
