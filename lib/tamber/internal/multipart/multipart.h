// MIME multipart bodies of form data (RFC 7578): a reader that reads a whole
// form from a source with a boundary and an in-memory budget (larger files
// spill to temporary files created 0600), and a writer of parts with a
// boundary. A Form, Reader or Writer has one user at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/io.h"
#include "lib/base/result.h"
#include "lib/rtype/record.h"

namespace tamber::internal::multipart {

// Header fields of one part, keys in canonical form.
using MIMEHeader = std::map<std::string, std::vector<std::string>>;

// "multipart: message too large": the form exceeds its budgets.
extern const base::Error ErrMessageTooLarge;
// The cause of a failure to keep a part (a temporary file that cannot be written): the
// server's fault, where every other parse failure is the sender's.
extern const base::Error ErrSpool;

// A file of a form: its name, the part's header, its size and its contents,
// held in memory or in a temporary file.
class FileHeader {
 public:
  std::string Filename;
  MIMEHeader Header;
  int64_t Size = 0;

  // A reader of the contents; the caller closes it.
  base::Result<std::unique_ptr<base::ReadCloser>> Open() const;
  // The temporary file holding the contents, empty when they are in memory.
  const std::string& TempFile() const { return tmpfile_; }

 private:
  friend class FormReader;
  friend base::Error RemoveFiles(class Form& f);
  std::string content_;
  std::string tmpfile_;
};

// Registered so that request binding can fill fields of this type with uploaded parts.
RTYPE_RECORD(FileHeader, RTYPE_FIELD(Filename, ""), RTYPE_FIELD(Header, ""), RTYPE_FIELD(Size, ""));

// A parsed form: text values and files by field name. Destroying the form
// removes its temporary files.
class Form {
 public:
  Form() = default;
  ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  // Removes the temporary files; the first removal error is returned.
  base::Error RemoveAll();

  std::map<std::string, std::vector<std::string>> Value;
  std::map<std::string, std::vector<std::shared_ptr<FileHeader>>> File;
};

// Reads a whole form. File contents beyond maxMemory bytes (in total) go to
// temporary files; text values may use maxMemory plus 10 MiB. On failure no
// temporary file is left behind.
base::Result<std::unique_ptr<Form>> ReadForm(base::Reader& r, std::string_view boundary,
                                             int64_t maxMemory);

// The value of a Content-Disposition or Content-Type header: the lower-cased
// media type and its parameters (keys lower-cased; RFC 2231 extended values
// decoded).
struct MediaType {
  std::string type;
  std::map<std::string, std::string> params;
};
base::Result<MediaType> ParseMediaType(std::string_view v);

// Writes parts separated by a boundary.
class Writer {
 public:
  // A writer with a random boundary.
  explicit Writer(base::Writer& w);
  std::string_view Boundary() const { return boundary_; }
  // 1 to 70 bytes of letters, digits and '()+_,-./:=? (a space but not at
  // the end); only before the first part.
  base::Error SetBoundary(std::string_view boundary);
  // "multipart/form-data; boundary=..." (quoted when needed).
  std::string FormDataContentType() const;
  // Starts a part with the header (keys in sorted order); the returned sink
  // takes its body until the next part or Close.
  base::Result<base::Writer*> CreatePart(const MIMEHeader& header);
  base::Result<base::Writer*> CreateFormFile(std::string_view fieldname, std::string_view filename);
  base::Error WriteField(std::string_view fieldname, std::string_view value);
  // Writes the closing boundary.
  base::Error Close();

 private:
  class PartWriter : public base::Writer {
   public:
    using base::Writer::Write;
    explicit PartWriter(base::Writer* w) : w_(w) {}
    base::IoResult Write(const uint8_t* p, size_t n) override { return w_->Write(p, n); }

   private:
    base::Writer* w_;
  };

  base::Writer* w_;
  std::string boundary_;
  bool started_ = false;
  PartWriter part_;
};

// Escapes backslashes and double quotes for a quoted header parameter.
std::string escapeQuotes(std::string_view s);

}  // namespace tamber::internal::multipart
