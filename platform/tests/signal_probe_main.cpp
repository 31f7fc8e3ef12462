// A program that the launch tests start. It notes how it was started in
// "<first argument>.opened", or "<its own name>.opened" when it has no
// argument (both taken relative to its working folder): that argument or
// name, its working folder, and the SigBlk and SigIgn lines of its
// /proc/self/status. It changes no signal state of its own before it reads
// them (a shell, by contrast, clears its signal mask when it starts). Its
// environment goes to "<same>.environ" first, as /proc/self/environ gives it
// (each variable ended by a NUL).
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const std::string subject = argc > 1 ? argv[1] : argv[0];
  std::string text = subject + "\n";
  char cwd[PATH_MAX];
  text += ::getcwd(cwd, sizeof cwd) ? cwd : "?";
  text += "\n";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) text += line + "\n";
  }
  {
    std::ifstream environment("/proc/self/environ", std::ios::binary);
    std::ofstream out(subject + ".environ", std::ios::binary);
    out << environment.rdbuf();
    if (!out.flush()) return 1;
  }
  const std::string temp = subject + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary);
    out << text;
    if (!out.flush()) return 1;
  }
  return std::rename(temp.c_str(), (subject + ".opened").c_str()) == 0 ? 0 : 1;
}
