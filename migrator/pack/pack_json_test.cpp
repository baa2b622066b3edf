// The stored form of packs and of the engine's status records, byte for byte.
#include <gtest/gtest.h>

#include "lib/brisa/brisa.h"
#include "migrator/pack/pack_model.h"
#include "migrator/task_metrics.h"

namespace migrator::pack {
namespace {

TEST(PackJson, Golden) {
  PackModel p;
  p.Level = -1;
  p.Order = 3;
  p.ObjsCount = 1;
  p.ObjsSize = 5;
  p.TransSkipBytes = 9;
  ObjectEntry e;
  e.Key = "a%2Fb";
  e.Size = 5;
  e.State = ObjStateSkip;
  e.ErrMsg = "x<y>&\"z\"";
  e.Url = "http://h/a?b=1&c=2";
  e.ObjectIndex = 42;
  p.ObjsList = {e};
  auto json = brisa::Marshal(p);
  ASSERT_TRUE(json.ok()) << json.err().Message();
  EXPECT_EQ(*json,
            R"({"level":-1,"order":3,"objs_count":1,"objs_size":5,"transfer_ok_count":0,"trans_failed_count":0,)"
            R"("trans_skip_count":0,"trans_not_exist_count":0,"transfer_ok_bytes":0,"trans_failed_bytes":0,)"
            R"("trans_skip_bytes":9,"trans_not_exist_bytes":0,"objs_list":[{"key":"a%2Fb","size":5,)"
            R"("actual_size":0,"md5":"","is_symlink":false,"state":3,"err_msg":"x<y>&\"z\"",)"
            R"("completed_time":"","m_time":"","crc_64":"","trace":"","ignore_list":false,)"
            R"("url":"http://h/a?b=1&c=2"}]})");
  PackModel back;
  ASSERT_FALSE(brisa::Unmarshal(*json, &back));
  e.ObjectIndex = 0;  // never written, never read
  p.ObjsList = {e};
  EXPECT_EQ(back, p);
}

TEST(StatusJson, EmbeddedMetricsAndNullLists) {
  DebugTaskStatus st;
  st.TaskMetrics.Success = 2;
  st.TaskMetrics.QPS = 1.5;
  st.TransferOps.Total = 1;
  st.TransferOps.Items = std::vector<std::string>{"transferring pack level: 1, order: 2"};
  auto json = brisa::Marshal(st);
  ASSERT_TRUE(json.ok()) << json.err().Message();
  EXPECT_EQ(*json,
            R"({"success":2,"failure":0,"list":0,"transfer":0,"prepare":0,"qps":1.5,"active_workers":0,)"
            R"("total_workers":0,"bytes":0,"skipped":0,"avg_latency":0,"active_result":0,"total_result":0,)"
            R"("list_ops":{"total":0,"prefix":null},"prepare_ops":{"total":0,"items":null},)"
            R"("transfer_ops":{"total":1,"items":["transferring pack level: 1, order: 2"]}})");
}

}  // namespace
}  // namespace migrator::pack
