// The default user agreement page that the client shows before its first start.
#include "CloudServer.h"

#include <httplib.h>

namespace cloud {

namespace {

const char* const AgreementHtml = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>用户需知</title></head>
<body>
<h2>Halvoran造价云盘 用户需知</h2>
<p>本软件会将您选择的云盘目录中的文件同步到云端服务，并将云端的文件同步到本机。</p>
<p>从云端删除的文件会移到本机的回收站；隐藏文件不会上传。</p>
<p>请妥善保管您的登录信息。使用本软件即表示您同意以上相关协议。</p>
</body></html>
)";

} // namespace

void InstallAgreementPage(httplib::Server& server)
{
    server.Get("/agreement.html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(AgreementHtml, "text/html; charset=utf-8");
    });
}

} // namespace cloud
