#include "cmd/commands.h"

#include "common/helpers.h"

namespace cmd {

using sys::cli::Command;
using sys::cli::Flag;

namespace {

Command Make(std::string name, std::string usage, bool hidden, std::vector<Flag> flags,
             sys::cli::ActionFunc action) {
  Command c;
  c.Name = std::move(name);
  c.Usage = std::move(usage);
  c.Hidden = hidden;
  c.Flags = std::move(flags);
  c.Action = std::move(action);
  return c;
}

// The flags of the three hdfsgo subcommands before their own.
std::vector<Flag> HdfsGoFlags() {
  return {Flag::String("fs", "",
                       "HDFS FS URL，例如 hdfs://namenode:8020/ 或 hdfs://10.0.0.1:8020/data"),
          Flag::String("addr", "127.0.0.1:8020", "HDFS namenode 地址，例如 host:8020"),
          Flag::String("user", "zelm-agent", "HDFS 用户名"),
          Flag::String("root", "/", "HDFS 根路径，用于相对路径基准")};
}

}  // namespace

std::vector<Flag> AgentFlags() {
  return {Flag::String("conf", "conf/zelm_agent.yaml", "path of config file, default is conf/zelm_agent.yaml",
                       true),
          Flag::String("log", "logs/zelm_agent.log", "path of log file, default is logs/zelm_agent.log"),
          Flag::String("agentId", "", "input agent id"),
          Flag::String("region", "", "zelm service region"),
          Flag::String("ak", "", "access key"),
          Flag::String("kovEndpoint", "", "kov endpoint"),
          Flag::String("sk", "", "secret key"),
          Flag::String("stsToken", "", "sts token"),
          Flag::String("apiEndpoint", "", "api endpoint")};
}

std::string DefaultInitConfigPath() {
  static const std::string path = common::HomeDir() + "/zelm_agent/conf/agent.yaml";
  return path;
}

Command ApiCmd() { return Make("_start", "启动 Agent 进程", true, AgentFlags(), runAgent); }

Command DaemonCmd() {
  return Make("_daemon", "启动 agent daemon 进程，由 agent 自动拉起", true, AgentFlags(), runAgentDaemon);
}

Command StopCmd() { return Make("stop", "停止 Agent 进程", false, {}, runStop); }

Command InitConfigCmd() {
  return Make("config", "创建默认的 Config", false, {Flag::String("path", DefaultInitConfigPath(), "配置文件路径")},
              runInitConfig);
}

Command ApiDaemonCmd() { return Make("start", "启动 Agent 进程", false, AgentFlags(), runDaemonAgent); }

Command HdfsCmd() {
  return Make("hdfs", "测试访问 HDFS MOCK", false,
              {Flag::String("addr", "127.0.0.1:9000", "HDFS namenode 地址"), Flag::String("path", "/", "HDFS 路径")},
              nullptr);
}

Command HdfsGoCmd() {
  std::vector<Flag> stat = HdfsGoFlags();
  stat.push_back(Flag::String("path", "", "相对 root 的对象路径", true));
  std::vector<Flag> get = stat;
  get.push_back(Flag::String("out", "", "保存到本地的完整路径", true));
  std::vector<Flag> list = HdfsGoFlags();
  list.push_back(Flag::String("dir", "", "相对 root 的目录路径"));
  list.push_back(Flag::String("marker", "", "列举起始标记 (可选)"));
  Command c = Make("hdfsgo", "使用内置 HDFS 客户端执行 list、stat、get 等文件操作", false, {}, nullptr);
  c.Subcommands = {Make("stat", "Stat 单个对象并输出信息", false, stat, runHdfsGoStat),
                   Make("get", "下载文件到指定位置", false, get, runHdfsGoGet),
                   Make("list", "列举目录并输出信息", false, list, runHdfsGoList)};
  return c;
}

Command UnpackCmd() {
  return Make("unpack", "Extracts keys from a pack file (yaml or csv) into a list file.", false,
              {Flag::String("input", "", "Input pack file path."),
               Flag::String("output", "", "Output file path to write the keys to."),
               Flag::String("input-format", "csv", "Format of the input file (yaml or csv).")},
              runUnpack);
}

Command KovCheckCmd() {
  return Make("kov_check", "Check and compare objects between source and target KOV buckets", true,
              {Flag::String("src-endpoint", "", "Source KOV endpoint", true),
               Flag::String("src-region", "", "Source KOV region", true),
               Flag::String("src-bucket", "", "Source KOV bucket", true),
               Flag::String("src-ak", "", "Source Access Key", true),
               Flag::String("src-sk", "", "Source Secret Key", true),
               Flag::String("dst-endpoint", "", "Target KOV endpoint", true),
               Flag::String("dst-region", "", "Target KOV region", true),
               Flag::String("dst-bucket", "", "Target KOV bucket", true),
               Flag::String("dst-ak", "", "Target Access Key", true),
               Flag::String("dst-sk", "", "Target Secret Key", true),
               Flag::Int("workers", 10, "Number of concurrent workers"),
               Flag::String("prefix", "", "Object prefix to filter")},
              runKovCheck);
}

Command Crc64Cmd() {
  return Make("crc64", "Calculate CRC64 ECMA of a local file", false,
              {Flag::String("file", "", "path to the local file", true)}, runCrc64);
}

Command DuCmd() {
  return Make("analyze", "Analyze directory usage (size and count) with layered output", false,
              {Flag::String("path", "", "path to the directory", true), Flag::Int("depth", 10, "max depth to print"),
               Flag::Bool("files", false, "include files in output")},
              runDu);
}

}  // namespace cmd
