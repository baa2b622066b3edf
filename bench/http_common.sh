# Shared by the HTTP benchmark scripts (sourced, not run): a free loopback port, waiting for a
# server's /health, and the nginx configuration both compare against (one worker, a fixed
# `return 200 '"ok"'` location for GET /health, no logs).

# kill_child: signals only a server this shell started and has not reaped.
# shellcheck source=../scripts/own-children
. "$(dirname "${BASH_SOURCE[0]}")/../scripts/own-children"

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# wait_port PORT [TRIES]: until GET /health answers, 20 ms between tries (default 200 tries).
wait_port() {
  for _ in $(seq 1 "${2:-200}"); do
    if curl -s -o /dev/null "http://127.0.0.1:$1/health"; then return 0; fi
    sleep 0.02
  done
  echo "server on port $1 did not come up" >&2
  return 1
}

# write_nginx_conf DIR PORT: DIR/nginx.conf for a foreground nginx that keeps its files in DIR.
write_nginx_conf() {
  local dir="$1" port="$2"
  mkdir -p "$dir/logs"
  cat >"$dir/nginx.conf" <<CONF
worker_processes 1;
master_process off;
daemon off;
pid $dir/nginx.pid;
error_log $dir/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
  keepalive_timeout 180s;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  server {
    listen 127.0.0.1:${port};
    location = /health { default_type "application/json; charset=utf-8"; return 200 '"ok"'; }
  }
}
CONF
}
