/*
 * Sends HTTP requests through libcurl and gathers each answer in memory. A session owns one easy
 * handle; send hands it to perform, which clears the previous request's options, sets the new
 * ones, runs the transfer and reads back the status, method and URL. send_http_request does the
 * same on a session made for one call. The header list, form and open file belong to perform,
 * because libcurl only keeps pointers to them and they must live until the transfer ends.
 */
#include "engine/common/http_client.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

#include <curl/curl.h>

#include "engine/common/secret_mask.h"

namespace quillora::common {

namespace {

constexpr long UPLOAD_BUFFER_BYTES = 1L << 20;  // libcurl accepts up to 2 MiB

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct FileDeleter {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using MimeBody = std::unique_ptr<curl_mime, MimeDeleter>;
using FileHandle = std::unique_ptr<std::FILE, FileDeleter>;

constexpr const char* ALLOWED_PROTOCOLS = "http,https";
constexpr long MAX_REDIRECTS = 5;

// Must run before a handle is made. call_once makes threads that open their first sessions
// together wait until the one set-up has finished.
void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl may deliver one body in many pieces, hence the append. It takes a return value other
// than the number of bytes given as a write error and ends the transfer.
size_t append_to_string(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

size_t read_from_file(char* buffer, size_t size, size_t count, void* file) {
    size_t n = std::fread(buffer, size, count, static_cast<std::FILE*>(file));
    // fread returns 0 both at the end of the file and on an error. Without this test a failed read
    // would look like the end of the body.
    if (n == 0 && std::ferror(static_cast<std::FILE*>(file))) return CURL_READFUNC_ABORT;
    return n;
}

// Lets libcurl rewind the body when a redirect or an authentication round sends it again.
int seek_in_file(void* file, curl_off_t offset, int origin) {
    return fseeko(static_cast<std::FILE*>(file), static_cast<off_t>(offset), origin) == 0
               ? CURL_SEEKFUNC_OK
               : CURL_SEEKFUNC_FAIL;
}

// The failure's own words, with anything of the request's credentials masked.
std::string transport_error_text(CURLcode code, const char* detail, const HttpRequest& request) {
    std::string text = curl_easy_strerror(code);
    // The detail buffer is zeroed before the transfer, so it stays empty when libcurl has nothing
    // to add to the code's general text.
    if (detail[0] != '\0') text += std::string(": ") + detail;
    return mask_secret(std::move(text), request.password);
}

// For the steps that build the form, before anything is sent; so the error is never marked as a
// time-out.
void check(CURLcode code, const char* what) {
    if (code != CURLE_OK)
        throw HttpTransportError(std::string(what) + ": " + curl_easy_strerror(code), false);
}

// Builds the multipart body in the fields' order; file fields stream from disk.
MimeBody build_multipart(CURL* handle, const std::vector<MultipartField>& fields) {
    // Owned from the start, so that a check that throws halfway frees the parts already added.
    MimeBody mime(curl_mime_init(handle));
    if (!mime) throw HttpTransportError("cannot build the form body", false);
    for (const MultipartField& field : fields) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        check(curl_mime_name(part, field.name.c_str()), "form field");
        if (field.file) {
            check(curl_mime_filedata(part, field.file->c_str()), "form file");
            // curl_mime_filedata sets the name sent to the file's own, so the caller's name has to
            // be set after it to win.
            std::string filename = field.filename.empty() ? field.file->filename().string() : field.filename;
            check(curl_mime_filename(part, filename.c_str()), "form file name");
        } else {
            // libcurl copies the value here, and the explicit size lets it hold zero bytes.
            check(curl_mime_data(part, field.value.data(), field.value.size()), "form field");
        }
        if (!field.content_type.empty()) check(curl_mime_type(part, field.content_type.c_str()), "form type");
    }
    return mime;
}

// On failure curl_slist_append returns null and leaves the old list whole, so headers still owns
// it when this throws. On success the old pointer is released before the reset, which would
// otherwise free nodes that grown still uses.
void append_header(HeaderList& headers, const char* line) {
    curl_slist* grown = curl_slist_append(headers.get(), line);
    if (!grown) throw HttpTransportError("cannot build the request headers", false);
    (void)headers.release();  // grown is the same list, now one longer
    headers.reset(grown);
}

// Returns the open file and sets size to its length, which perform announces to the server. size
// is written only on success.
FileHandle open_body_file(const std::filesystem::path& path, curl_off_t& size) {
    std::error_code ec;
    auto length = std::filesystem::file_size(path, ec);
    if (ec) throw HttpTransportError("cannot read the file to send: " + ec.message(), false);
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) throw HttpTransportError("cannot open the file to send", false);
    size = static_cast<curl_off_t>(length);
    return file;
}

// One request on a handle that may already hold an open connection; the reset keeps it.
HttpResponse perform(CURL* h, const HttpRequest& request) {
    // Clears every option, so that no method, password or body of the previous request carries
    // over into this one.
    curl_easy_reset(h);
    char error_detail[CURL_ERROR_SIZE] = {0};
    HttpResponse response;
    HeaderList headers;
    MimeBody mime;
    FileHandle body_file;

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_detail);
    // Keeps libcurl from using signals for its time limits, as they do not suit a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, ALLOWED_PROTOCOLS);
    // Redirects have a list of their own, so a server cannot send the client on to another scheme
    // such as ftp.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, ALLOWED_PROTOCOLS);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    // Rounded up to whole seconds: 1500 ms becomes 2, and 300 ms becomes 1 rather than 0, which
    // would turn the limit off.
    if (request.stall_timeout.count() > 0) {
        // Less than one byte a second over the whole window counts as a stalled exchange.
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(request.stall_timeout).count();
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(seconds));
    }
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_to_string);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);

    // Without a username no credentials are set, even if a password is given.
    if (!request.username.empty()) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(h, CURLOPT_USERNAME, request.username.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, request.password.c_str());
    }

    const bool sends_body = request.body || request.body_file || !request.multipart.empty();
    // Bodies are chunk files of several megabytes: the default 64 KiB buffer costs a read and a
    // poll round per block.
    if (sends_body) curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, UPLOAD_BUFFER_BYTES);
    // Only one body is sent: a form goes before a file, and a file before text in memory.
    if (!request.multipart.empty()) {
        mime = build_multipart(h, request.multipart);
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    } else if (request.body_file) {
        curl_off_t size = 0;
        body_file = open_body_file(*request.body_file, size);
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, read_from_file);
        curl_easy_setopt(h, CURLOPT_READDATA, body_file.get());
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, seek_in_file);
        curl_easy_setopt(h, CURLOPT_SEEKDATA, body_file.get());
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, size);
    } else if (request.body) {
        // Without the size libcurl would measure the body with strlen and stop at its first zero
        // byte. The data is not copied, so request.body must stay unchanged during the transfer.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method == "HEAD") {
        // A HEAD answer may announce a length but carries no body; this keeps libcurl from waiting
        // for one.
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    }
    // The method libcurl picks by itself for the body chosen above; any other is asked for by name.
    const char* natural = !request.multipart.empty() || request.body ? "POST"
                          : request.body_file                      ? "PUT"
                                                                   : "GET";
    // With only a body file, PUT needs no name while POST is set by name; DELETE without a body is
    // set too. A HEAD without a body already has its method from CURLOPT_NOBODY.
    if (request.method != natural && request.method != "HEAD")
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());

    for (const std::string& line : request.headers) append_header(headers, line.c_str());
    // Send the body at once instead of waiting for a "100 Continue" that some servers never send.
    if (sends_body) append_header(headers, "Expect:");
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    CURLcode code = curl_easy_perform(h);
    // A 404 or 500 is still CURLE_OK and goes on to the response. The time-out code covers the
    // connect, total and stall limits alike.
    if (code != CURLE_OK)
        throw HttpTransportError(transport_error_text(code, error_detail, request),
                                 code == CURLE_OPERATION_TIMEDOUT);

    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    // The text belongs to the handle, so it is copied into the response before the handle is used
    // again.
    const char* method = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_METHOD, &method) == CURLE_OK && method)
        response.effective_method = method;
    const char* url = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) response.effective_url = url;
    return response;
}

}  // namespace

struct HttpSession::Handle {
    EasyHandle easy;
};

// The constructor does not throw when libcurl gives no handle; the empty handle is reported by
// send.
HttpSession::HttpSession() : handle_(std::make_unique<Handle>()) {
    ensure_curl_initialised();
    handle_->easy.reset(curl_easy_init());
}

// Defined here because unique_ptr needs the complete Handle type to delete it.
HttpSession::~HttpSession() = default;

HttpResponse HttpSession::send(const HttpRequest& request) {
    if (!handle_->easy) throw HttpTransportError("cannot start an HTTP request", false);
    return perform(handle_->easy.get(), request);
}

// The session ends on return and closes its connection, so repeated calls each connect anew.
HttpResponse send_http_request(const HttpRequest& request) {
    HttpSession session;
    return session.send(request);
}

}  // namespace quillora::common
