CONFIG_FILE = "/etc/oldapp/app.conf"
