// The connection a hijack handler receives: every operation goes to the
// real connection except Close, which the engine performs itself once the
// handler returns (unless hijacked connections are kept). Used by the one
// task running the hijack handler.
#pragma once

#include <memory>

#include "lib/tamber/pkg/network/network.h"

namespace tamber::pkg::route {

class hijackConn final : public network::Conn {
 public:
  hijackConn(std::shared_ptr<network::Conn> c, bool keep) : c_(std::move(c)), keep_(keep) {}
  int Len() override { return c_->Len(); }
  base::Result<std::string_view> Peek(int n) override { return c_->Peek(n); }
  base::Result<std::string_view> ReadBinary(int n) override { return c_->ReadBinary(n); }
  base::Result<uint8_t> ReadByte() override { return c_->ReadByte(); }
  base::Error Release() override { return c_->Release(); }
  base::Error Skip(int n) override { return c_->Skip(n); }
  base::Error Flush() override { return c_->Flush(); }
  base::Result<std::span<char>> Malloc(int n) override { return c_->Malloc(n); }
  base::IoResult WriteBinary(std::string_view b) override { return c_->WriteBinary(b); }
  base::Error Close() override { return keep_ ? c_->Close() : base::Error(); }
  std::shared_ptr<const network::Addr> LocalAddr() override { return c_->LocalAddr(); }
  std::shared_ptr<const network::Addr> RemoteAddr() override { return c_->RemoteAddr(); }
  base::IoResult Read(char* p, size_t n) override { return c_->Read(p, n); }
  base::IoResult Write(const char* p, size_t n) override { return c_->Write(p, n); }
  base::Error SetDeadline(base::Time t) override { return c_->SetDeadline(t); }
  base::Error SetReadDeadline(base::Time t) override { return c_->SetReadDeadline(t); }
  base::Error SetWriteDeadline(base::Time t) override { return c_->SetWriteDeadline(t); }
  base::Error SetReadTimeout(base::Duration d) override { return c_->SetReadTimeout(d); }
  base::Error SetWriteTimeout(base::Duration d) override { return c_->SetWriteTimeout(d); }

 private:
  std::shared_ptr<network::Conn> c_;
  bool keep_;
};

}  // namespace tamber::pkg::route
