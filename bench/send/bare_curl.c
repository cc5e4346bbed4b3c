/* The floor of a libcurl client: one connection reused, a fixed 4 KB message sent again and again,
 * nothing built or merged. The throughput script times it beside smtp-source for scale.
 *
 *   bench_bare_curl smtp://127.0.0.1:PORT COUNT
 */
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct Source
{
    const char* next;
    size_t left;
};

/* libcurl calls this repeatedly during a transfer. Each call copies what fits and advances the
   cursor; once nothing is left it returns 0, which tells libcurl the message has ended. */
static size_t readMessage(char* buffer, size_t size, size_t count, void* user)
{
    struct Source* s = user;
    size_t n = size * count < s->left ? size * count : s->left;
    memcpy(buffer, s->next, n);
    s->next += n;
    s->left -= n;
    return n;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s smtp://HOST:PORT COUNT\n", argv[0]);
        return 2;
    }
    const int count = atoi(argv[2]);
    static char message[8192];
    size_t len = (size_t)snprintf(message, sizeof message,
                                  "From: sender@example.com\r\nTo: user@example.com\r\nSubject: bench\r\n\r\n");
    /* Whole lines are added, so the text ends just past the limit: 66 header bytes plus 56 lines
       of 73 make 4154, well inside the array. */
    while (len < 4096) {
        const char* line = "The quick brown fox jumps over the lazy dog, again and again and again.\r\n";
        size_t n = strlen(line);
        memcpy(message + len, line, n);
        len += n;
    }

    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* curl = curl_easy_init();
    /* libcurl keeps the pointer to this list without copying it, so it is freed only after the
       last transfer. */
    struct curl_slist* rcpt = curl_slist_append(NULL, "<user@example.com>");
    curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, "<sender@example.com>");
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readMessage);
    for (int i = 0; i < count; ++i) {
        /* The callback uses up its cursor, so each message needs a fresh one. It may live on the
           stack because curl_easy_perform returns only when the transfer is over. */
        struct Source s = {message, len};
        curl_easy_setopt(curl, CURLOPT_READDATA, &s);
        CURLcode rc = curl_easy_perform(curl);
        if (rc != CURLE_OK) {
            fprintf(stderr, "message %d: %s\n", i + 1, curl_easy_strerror(rc));
            return 1;
        }
    }
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);
    curl_global_cleanup();
    return 0;
}
