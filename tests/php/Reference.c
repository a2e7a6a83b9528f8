/* Runs the calls of Calls.txt through the library's UTF-8 C exports and prints each
 * result, so that check-php.sh can compare the PHP functions' answers with the C
 * exports' for the same inputs. Usage: Reference <Calls.txt> <output> <scratch directory>. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orvano.h"

static FILE* Out;

/* Each line starts with its line number in Calls.txt, counting blank and comment lines, so a
   difference points straight to the call that caused it. */
static void Int(int line, const char* call, int value) { fprintf(Out, "%d %s: %d\n", line, call, value); }

/* The library's FreeStringA frees the answer; null prints as "(null)". */
static void Text(int line, const char* call, char* text) {
  fprintf(Out, "%d %s: %s\n", line, call, text ? text : "(null)");
  if (text) FreeStringA(text);
}

/* The file's whole text, or null. */
static char* ReadFile(const char* path) {
  /* Sizes the text by seeking to the end. A short read leaves an empty text rather than null; null
     comes only when the file cannot be opened or the buffer cannot be had. */
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  char* text = malloc((size_t)n + 1);
  if (text && fread(text, 1, (size_t)n, f) != (size_t)n) n = 0;
  if (text) text[n] = 0;
  fclose(f);
  return text;
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  FILE* in = fopen(argv[1], "rb");
  Out = fopen(argv[2], "wb");
  if (!in || !Out) return 2;
  static char buffer[1 << 16];
  char* f[8];
  int id = -1, line = 0;
  while (fgets(buffer, sizeof buffer, in)) {
    line++;
    buffer[strcspn(buffer, "\r\n")] = 0;
    if (!buffer[0] || buffer[0] == '#') continue;
    int n = 0;
    for (char* p = buffer; n < 8;) {
      f[n++] = p;
      p = strchr(p, '\t');
      if (!p) break;
      *p++ = 0;
    }
    /* Missing fields read as empty texts, never null, so every call gets a valid pointer for each
       argument. */
    for (int i = n; i < 8; i++) f[i] = "";
    const char* c = f[0];
    if (!strcmp(c, "Create")) Int(line, c, id = CreateGridA(f[1], f[2], f[3], f[4], f[5], f[6]));
    else if (!strcmp(c, "GridSession")) Text(line, c, GetGridSessionA(id));
    else if (!strcmp(c, "Find")) Int(line, c, FindGridA(f[1]));
    else if (!strcmp(c, "Session")) Text(line, c, GetSessionA(f[1]));
    else if (!strcmp(c, "FindStr")) Text(line, c, FindGridsStrA(atoi(f[1]), f[2], atoi(f[3]), 0));
    else if (!strcmp(c, "Body")) Text(line, c, GetBodyA(id, f[1]));
    else if (!strcmp(c, "Page")) Text(line, c, GetPageA(id, f[1]));
    else if (!strcmp(c, "SaveEx")) Int(line, c, SaveExA(id, f[1], atoi(f[2])));
    else if (!strcmp(c, "Save")) Int(line, c, SaveA(id, f[1]));
    else if (!strcmp(c, "Changes")) Text(line, c, GetChangesA(id, atoi(f[1])));
    else if (!strcmp(c, "LastId")) Text(line, c, GetLastIdA(id));
    else if (!strcmp(c, "Cells")) Text(line, c, GetCellsA(id, f[1], atoi(f[3]), f[2], f[4]));
    else if (!strcmp(c, "Export")) Text(line, c, GetExportA(id, f[1]));
    else if (!strcmp(c, "Update")) Int(line, c, UpdateGridA(id, f[1]));
    else if (!strcmp(c, "Data")) Text(line, c, GetDataA(id));
    else if (!strcmp(c, "SaveToFile")) {
      char path[4096];
      /* Saved straight into the scratch directory under the given name; the file's text is printed
         on a "file:" line, or "(none)" when it cannot be read. */
      snprintf(path, sizeof path, "%s/%s", argv[3], f[1]);
      Int(line, c, SaveToFileA(id, path, atoi(f[2])));
      char* text = ReadFile(path);
      fprintf(Out, "%d file: %s\n", line, text ? text : "(none)");
      free(text);
    } else if (!strcmp(c, "Locale")) Int(line, c, SetGridLocaleA(id, f[1]));
    else if (!strcmp(c, "LastError")) Text(line, c, LastErrorA());
    else if (!strcmp(c, "SetDebug")) Int(line, c, SetDebugA(atoi(f[1]), f[2]));
    else if (!strcmp(c, "Delete")) Int(line, c, DeleteGrid(id));
    else if (!strcmp(c, "Clear")) {
      /* Prints what GetIndexes(NULL, 0) gives after Clear. */
      Clear();
      Int(line, c, GetIndexes(NULL, 0));
    } else {
      /* An unknown call ends the run with status 1 instead of writing a line. */
      fprintf(stderr, "Reference: unknown call %s on line %d\n", c, line);
      return 1;
    }
  }
  fclose(in);
  /* The status also reports whether the output could be flushed and closed. */
  return fclose(Out) == 0 ? 0 : 1;
}
