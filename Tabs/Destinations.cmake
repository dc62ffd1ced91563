# The destinations, in the order the user sees their tabs: the one list that
# the interface loader, lumora-export (--tab, its help, its flags) and this
# build read. One line each: the folder under Tabs/, the class the interface
# makes by name, the tab's title, its name on the command line (kept as
# shipped, whatever the class is called), and the settings struct the
# automation seam carries for it (none: the tab exports nothing).
lumora_destination(FTP        CorvaneFTP        "FTP"           ftp        FtpSettings)
lumora_destination(Facebook   CorvaneFacebook   "Facebook"      facebook   FacebookSettings)
lumora_destination(PicFrame   CorvanePicFrame   "Picture Frame" picframe   none)
lumora_destination(About      CorvaneAbout      "About"         about      none)
lumora_destination(SharePoint CorvaneSharePoint "SharePoint"    sharepoint WebDavSettings)
