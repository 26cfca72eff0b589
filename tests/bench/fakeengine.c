/*
 * A stand-in engine for testing kzbench alone: it writes the record it was given
 * to the file named by KZFAKE_LOG, one line per call, and asks the host for its
 * name. An archive named "...badN..." gets one error message and result N; any
 * other archive gets KZ_OK.
 */
#include "kitezip.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Takes the number after the first "bad" anywhere in the path, directories included:
   "/tmp/bad12.zip" gives 12. Without digits there atoi gives 0. A null archive gets KZ_OK. */
static int fake_result(const char *archive)
{
    const char *bad = archive ? strstr(archive, "bad") : NULL;
    return bad ? atoi(bad + 3) : KZ_OK;
}

/* The callback receives name as its text buffer, so it must hold KZ_MSG_TEXT_SIZE bytes. It is
   emptied first, which leaves a printable string when there is no callback or the callback writes
   nothing. */
static int ask_host_name(kz_message_fn message, void *user, char *name)
{
    char title[KZ_MSG_TITLE_SIZE] = "Kitezip";
    name[0] = '\0';
    return message ? message(user, KZ_MSGID_QUESTION, KZ_MB_ICONQUESTION, KZ_ASK_HOST_NAME, 0,
                             name, title)
                   : 0;
}

/* Runs only after a result other than KZ_OK, which needs an archive name, so archive is not null
   here. A long name is cut to fit the buffer. */
static void report(kz_message_fn message, void *user, const char *archive)
{
    char text[KZ_MSG_TEXT_SIZE];
    char title[KZ_MSG_TITLE_SIZE] = "Kitezip Error";
    snprintf(text, sizeof text, "Kitezip error: %s is damaged.", archive);
    if (message)
        message(user, KZ_MSGID_ERROR, KZ_MB_ICONERROR, 0, 0, text, title);
}

/* Appends, so the lines of successive calls collect in one file. Null when the variable is unset
   or the file can't be opened; the callers then skip the record and carry on. */
static FILE *open_log(void)
{
    const char *path = getenv("KZFAKE_LOG");
    return path ? fopen(path, "a") : NULL;
}

int kzip(const kz_zip_cmd *cmd)
{
    char host[KZ_MSG_TEXT_SIZE];
    /* The host is asked before the line is written, because the line includes its answer. */
    const int answered = ask_host_name(cmd->messageCallback, cmd->user, host);
    FILE *log = open_log();
    if (log) {
        fprintf(log, "kzip size=%d action=%u formats=%u sub=%u options=%u factor=%d file=[%s] "
                     "items=[%s] host=%d:%s callbacks=%d%d%d\n",
                cmd->cbSize == sizeof *cmd, cmd->action, cmd->zipFormats, cmd->zipSubOptions,
                cmd->options, cmd->compFactor,
                cmd->lpszZipFile, cmd->lpszItemList, answered, host, cmd->majorCallback != NULL,
                cmd->minorCallback != NULL, cmd->messageCallback != NULL);
        /* Closed before the error message goes out, so the record is already in the file while the
           host handles the message. */
        fclose(log);
    }
    if (fake_result(cmd->lpszZipFile) != KZ_OK)
        report(cmd->messageCallback, cmd->user, cmd->lpszZipFile);
    return fake_result(cmd->lpszZipFile);
}

int kunzip(const kz_unzip_cmd *cmd)
{
    char host[KZ_MSG_TEXT_SIZE];
    const int answered = ask_host_name(cmd->messageCallback, cmd->user, host);
    FILE *log = open_log();
    if (log) {
        fprintf(log, "kunzip size=%d action=%u options=%u sub=%u index=%d file=[%s] filespec=[%s] "
                     "host=%d:%s callbacks=%d%d%d\n",
                cmd->cbSize == sizeof *cmd, cmd->action, cmd->options, cmd->unzipSubOptions,
                cmd->indexOfItem, cmd->lpszZipFile,
                cmd->lpszFileSpec, answered, host, cmd->majorCallback != NULL,
                cmd->minorCallback != NULL, cmd->messageCallback != NULL);
        fclose(log);
    }
    if (fake_result(cmd->lpszZipFile) != KZ_OK)
        report(cmd->messageCallback, cmd->user, cmd->lpszZipFile);
    return fake_result(cmd->lpszZipFile);
}
