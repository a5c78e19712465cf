# Settings of the order tool. Each can be overridden at start-up by the environment
# variable of the same name (see app/Settings.h).
set(PLIX_MAIL_HOST "mail.plix-orders.example" CACHE STRING "Vendor's mail host")
set(PLIX_MAIL_PORT "25" CACHE STRING "Vendor's mail port")
set(PLIX_MAIL_FROM "order@plix-orders.example" CACHE STRING "Sender used when no contact e-mail is given")
set(PLIX_MAIL_TO "install@plix-orders.example" CACHE STRING "Vendor's order mailbox")
set(PLIX_MAIL_CC "sales@plix-orders.example" CACHE STRING "Carbon copy of every order")
set(PLIX_MAIL_BCC "archive@plix-orders.example" CACHE STRING "Blind carbon copy of every order")
set(PLIX_ORDER_HOST "www.plix-orders.example" CACHE STRING "Web host of the vendor's order page")
set(PLIX_MAIL_TIMEOUT "60000" CACHE STRING "Mail time-out in milliseconds")
