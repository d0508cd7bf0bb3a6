#!/usr/bin/env bash
# Starts one of the servers an office network puts between the launcher and
# the update server, on 127.0.0.1:PORT, with its files in DIR, and keeps it in
# the foreground until it is ended (the test ends this script's process group):
#   office_servers.sh squid DIR PORT none|basic|digest|ntlm|negotiate
#   office_servers.sh kdc DIR PORT      a Kerberos realm, a keytab for the
#                                       proxy and a ticket for the user
#   office_servers.sh mitm DIR PORT [tamper]   a TLS-inspecting proxy
# Logins: user "alice", password "s3cret-Pw"; realm VDK.TEST. Squid's
# Negotiate login takes the proxy's keytab from the realm's folder, which is
# DIR's sibling "kdc".
set -euo pipefail

kind=$1 dir=$2 port=$3 mode=${4:-}
readonly USER_NAME=alice PASSWORD=s3cret-Pw REALM=VDK.TEST
mkdir -p "$dir"
cd "$dir"

krb5_conf() {
  cat >"$dir/krb5.conf" <<CONF
[libdefaults]
  default_realm = $REALM
  dns_lookup_kdc = false
  dns_lookup_realm = false
  dns_canonicalize_hostname = false
  rdns = false
  udp_preference_limit = 1
[realms]
  $REALM = {
    kdc = 127.0.0.1:$port
  }
CONF
}

squid_conf() {
  # The proxy runs as "proxy" when started as root: it must reach its files.
  chmod 0777 "$dir"
  cat >"$dir/squid.conf" <<CONF
http_port 127.0.0.1:$port
pid_filename $dir/squid.pid
cache_log $dir/cache.log
access_log stdio:$dir/access.log
cache deny all
coredump_dir $dir
pinger_enable off
shutdown_lifetime 0 seconds
netdb_filename none
dns_nameservers 127.0.0.1
cache_effective_user proxy
CONF
  case "$mode" in
    none) echo "http_access allow all" >>"$dir/squid.conf"; return ;;
    basic)
      printf '%s:%s\n' "$USER_NAME" "$(openssl passwd -apr1 "$PASSWORD")" >"$dir/passwd"
      echo "auth_param basic program /usr/lib/squid/basic_ncsa_auth $dir/passwd" ;;
    digest)
      printf '%s:%s\n' "$USER_NAME" "$PASSWORD" >"$dir/passwd"
      echo "auth_param digest program /usr/lib/squid/digest_file_auth $dir/passwd"
      echo "auth_param digest realm office" ;;
    ntlm)
      # The test helper takes any NTLM exchange and reports its user.
      echo "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth" ;;
    negotiate)
      echo "auth_param negotiate program /usr/lib/squid/negotiate_kerberos_auth -k $dir/../kdc/proxy.keytab -s HTTP/127.0.0.1@$REALM" ;;
    *) echo "office_servers.sh: unknown login '$mode'" >&2; exit 2 ;;
  esac >>"$dir/squid.conf"
  cat >>"$dir/squid.conf" <<CONF
acl logged_in proxy_auth REQUIRED
http_access allow logged_in
http_access deny all
CONF
}

wait_for_port() {
  for _ in $(seq 1 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    kill -0 "$1" 2>/dev/null || { echo "office_servers.sh: $kind exited at start" >&2; exit 1; }
    sleep 0.05
  done
  echo "office_servers.sh: $kind did not listen in time" >&2
  exit 1
}

case "$kind" in
  squid)
    squid_conf
    [ "$mode" = negotiate ] && export KRB5_CONFIG="$dir/../kdc/krb5.conf"
    squid -N -f "$dir/squid.conf" >"$dir/squid.out" 2>&1 &
    ;;
  kdc)
    krb5_conf
    export KRB5_CONFIG="$dir/krb5.conf" KRB5_KDC_PROFILE="$dir/kdc.conf" KRB5CCNAME="FILE:$dir/user.ccache"
    cat >"$dir/kdc.conf" <<CONF
[kdcdefaults]
  kdc_tcp_listen = 127.0.0.1:$port
  kdc_listen = 127.0.0.1:$port
[realms]
  $REALM = {
    database_name = $dir/principal
    key_stash_file = $dir/stash
    acl_file = $dir/kadm5.acl
    kdc_tcp_listen = 127.0.0.1:$port
    kdc_listen = 127.0.0.1:$port
  }
[logging]
  kdc = FILE:$dir/kdc.log
CONF
    kdb5_util create -s -r "$REALM" -P master-Pw >"$dir/setup.log" 2>&1
    kadmin.local -q "addprinc -pw $PASSWORD $USER_NAME" >>"$dir/setup.log" 2>&1
    kadmin.local -q "addprinc -randkey HTTP/127.0.0.1" >>"$dir/setup.log" 2>&1
    kadmin.local -q "ktadd -k $dir/proxy.keytab HTTP/127.0.0.1" >>"$dir/setup.log" 2>&1
    chmod 0644 "$dir/proxy.keytab"
    chmod 0755 "$dir"
    krb5kdc -n -P "$dir/kdc.pid" >"$dir/kdc.out" 2>&1 &
    ;;
  mitm)
    script=()
    [ "$mode" = tamper ] && script=(-s "$(dirname "$0")/tamper_manifest.py")
    HOME="$dir" mitmdump --listen-host 127.0.0.1 --listen-port "$port" --set confdir="$dir/conf" \
      --set ssl_insecure=true "${script[@]}" >"$dir/mitm.out" 2>&1 &
    ;;
  *) echo "office_servers.sh: unknown server '$kind'" >&2; exit 2 ;;
esac
server=$!
wait_for_port "$server"
if [ "$kind" = kdc ]; then
  echo "$PASSWORD" | kinit "$USER_NAME@$REALM" >>"$dir/setup.log" 2>&1
fi
echo READY
wait "$server"
